// How the command line presents itself: --help within 80 columns, ending
// with the exit statuses, and the parser's errors in the program's own form.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// Options with their value's placeholder only (ranges and defaults are in
// the descriptions), descriptions wrapped to the width.
class THelpFormatter : public CLI::Formatter {
 public:
  static constexpr size_t kWidth = 80;
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_option_desc(const CLI::Option* option) const override;
};

// What --help ends with: every exit status and where the manual is.
std::string HelpFooter();

// "kestrova-cli: " and the parser's message, then where help is found.
std::string ParserFailure(const CLI::App* app, const CLI::Error& error);

/*
 * Adapts CLI11's help and error output for the program: option placeholders are cut to the bare
 * type name, descriptions are word-wrapped to fit the kWidth columns after the option column, and
 * the footer lists the exit statuses.
 */
#include "Help.h"

#include <sstream>

std::string THelpFormatter::make_option_opts(const CLI::Option* option) const {
  // Positional arguments show "..." when they take several values, nothing otherwise.
  if (!option->nonpositional()) return option->get_expected_max() > 1 ? "..." : "";
  if (option->get_type_size() == 0) return {};
  // The placeholder without what the parser adds to it (":INT in [1 - 64]").
  const std::string name = option->get_type_name();
  // Without a colon, find gives npos and the whole name is kept.
  return " " + name.substr(0, name.find(':'));
}

std::string THelpFormatter::make_option_desc(const CLI::Option* option) const {
  // The description starts at the column width; its lines break between words.
  const size_t room = kWidth - get_column_width();
  std::istringstream words(option->get_description());
  std::string text, line;
  for (std::string word; words >> word;) {
    // A word longer than room still goes on a line of its own, because an empty line never breaks.
    if (!line.empty() && line.size() + 1 + word.size() > room) {
      text += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return text + line;
}

std::string HelpFooter() {
  return "Exit status:\n"
         "  0    every file done or skipped\n"
         "  1    a file failed (the others were still converted)\n"
         "  2    a usage error: nothing was converted\n"
         "  3    the libraries could not be loaded, or the environment is broken\n"
         "       (standard output cannot be written, for one)\n"
         "  128+N  stopped by signal N: 129 a hang-up, 130 Ctrl-C, 141 a closed\n"
         "       output pipe, 143 SIGTERM; the running files are finalised\n"
         "\n"
         "Everything in detail: man kestrova-cli";
}

std::string ParserFailure(const CLI::App*, const CLI::Error& error) {
  return "kestrova-cli: " + std::string(error.what()) + "\nRun with --help for more information.\n";
}

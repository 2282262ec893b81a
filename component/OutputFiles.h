// Where a task's output lives while it is written, and how it gets its final
// name: an output is written under a hidden partial name in its folder and
// renamed into place only when its job ends, so that no broken or shorter
// file ever stands under the final name. Needs no toolkit (the batch rules
// share the free-name search).
#pragma once

#include <string>

// Base followed by Ext when no such file exists, otherwise the first free
// Base-N.Ext for N = 1, 2, ...
std::string FreeFileName(const std::string& base, const std::string& ext);

// The hidden partial name of Output in its folder: "dir/.NAME.kestrova-partial.EXT"
// (or with -N before .EXT when that is taken). The extension stays, so that
// the file says what it holds.
std::string PartialNameFor(const std::string& output);

// Creates Path exclusively (it must not exist): true, or false with the
// system's reason in Error ("Could not open 'Shown': Permission denied").
bool ReserveFile(const std::string& path, const std::string& shown, std::string& error);

// Renames From to To. With Replace an existing To is replaced; without, an
// existing To is never touched and From takes the first free "-N" name
// beside it. The name written on success, empty with the system's reason in
// Error on failure.
std::string MoveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error);

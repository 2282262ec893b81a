// The tags a conversion carries into an output's container, and reads back
// from a probed file, written once. The option parser, the output writer,
// the probe and the task record's application walk this list.
#pragma once

#include <cstddef>

// Bytes of a tag's fixed text field, the ending NUL included; an output
// gets at most one byte less, cut at a character boundary.
constexpr size_t MetadataTextSize = 512;
constexpr size_t GenreTextSize = 32;

// X(Name, Kind, Option, Key, ReadFirst, Size), in the order an output gets them:
//   Name       the field of the task record and of the probe's file
//              information; the engine keeps it in FName, set by SetName
//   Kind       Text, or Number (written when above 0; read as the number at
//              the start of the text, "2008-05-01", "3/12")
//   Option     the engine option that sets a text tag (number tags have none)
//   Key        the key an output gets
//   ReadFirst  the key a probe tries before Key
//   Size       bytes of a text tag's fixed field; 0 for a number
#define KESTROVA_METADATA_TAGS(X)                                             \
  X(Title, Text, "title", "title", "title", MetadataTextSize)                 \
  X(Author, Text, "author", "artist", "author", MetadataTextSize)             \
  X(Copyright, Text, "copyright", "copyright", "copyright", MetadataTextSize) \
  X(Comment, Text, "comment", "comment", "comment", MetadataTextSize)         \
  X(Album, Text, "album", "album", "album", MetadataTextSize)                 \
  X(Year, Number, "", "date", "year", 0)                                      \
  X(Track, Number, "", "track", "track", 0)                                   \
  X(Genre, Text, "genre", "genre", "genre", GenreTextSize)

// The recording date: written from the engine's time stamp, read back as
// seconds since 1970.
constexpr const char* CreationTimeKey = "creation_time";
// A stream's language: three letters (the fixed field adds the NUL).
constexpr const char* LanguageKey = "language";
constexpr size_t LanguageTextSize = 4;

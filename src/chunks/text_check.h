#pragma once
// Checks of a strings file and its ".pck" language file before a text import:
// what the import would do with them that the user probably did not mean. The
// import itself takes the files as they are (it pairs runs of lines of one
// name with the lines of the ".pck" file in order and ignores every index), so
// a line removed or added, a blank line or a character typed in UTF-8 moves or
// mangles strings without a word; these checks say so, line by line.

#include <string>
#include <vector>

#include "base/result.h"
#include "chunks/text_files.h"

struct TextFinding {
    std::string file;
    int line = 0;
    std::string text;

    // "FILE:LINE: text"
    std::string Line() const;
};

// Checks the lines of a strings file and of its language file, as the import
// reads them (without line ends). stringsName and pckName label the findings.
// Findings come in file order, those of the strings file first.
//
// A strings line's index is compared with the one its place gives, the
// export's numbering being the reference: the first language counts from 0,
// every later one from the count of the first. Each run of lines of one name is
// compared with the ".pck" line it pairs with; texts are checked for strings
// over 255 bytes, bad or doubtful escapes, and bytes that read as UTF-8.
std::vector<TextFinding> CheckTextLines(const std::vector<std::string>& strings,
                                        const std::vector<std::string>& languages,
                                        const std::string& stringsName, const std::string& pckName);

// Reads the strings file at path and the ".pck" file beside it and checks them.
// Fails, naming the file and the cause, when either cannot be read. With read,
// the files and the lines' parts are kept there for the import that follows
// (read's path stays empty when they could not be read).
base::Result CheckTextFiles(const std::string& path, std::vector<TextFinding>& findings,
                            StringsFileRead* read = nullptr);

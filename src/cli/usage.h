#pragma once
// What kelman says about its own use: the nearest names to a mistyped one,
// the bash completion script made from the commands and their options.

#include <map>
#include <string>
#include <vector>

namespace kelman {

// The names nearest to word: those that begin with it, or else those within
// two edits of one letter (the nearest of them); at most max, sorted.
std::vector<std::string> NearestNames(const std::string& word,
                                      const std::vector<std::string>& names, size_t max = 8);

// " (did you mean 'a'?)", " (did you mean 'a' or 'b'?)", or empty.
std::string DidYouMean(const std::vector<std::string>& names);

// What the completion script knows of one command.
struct CompletionCommand {
    std::string name;
    std::vector<std::string> flags;        // options that take no value
    std::vector<std::string> valueOptions; // options followed by a value
    // The words a positional argument takes, by its place from 0; any other
    // positional argument completes as a file name.
    std::map<size_t, std::vector<std::string>> positionalWords;
    // The words an option's value takes ("--encoding": utf-8, latin1, ...).
    std::map<std::string, std::vector<std::string>> optionWords;
    // The options whose value is a language of the image, the command's first
    // argument (its names as 'kelman details IMAGE TEXT' lists them).
    std::vector<std::string> languageOptions;
};

// Help text laid out within width columns, as GNU programs print it: a
// paragraph of lines that begin in the first column and of which one is too
// long is filled afresh; any other line too long is broken at its spaces and
// continued under its description column (after a run of two spaces), or
// under its own first column; a synopsis ("Usage: ...") is continued seven
// columns in. Lines that fit stay as they are.
std::string WrapHelp(const std::string& text, size_t width = 80);

// A bash script that completes kelman's commands, options and arguments.
std::string BashCompletionScript(const std::vector<CompletionCommand>& commands,
                                 const std::vector<std::string>& programOptions);

} // namespace kelman

/*
 * Builds help for someone typing kelman commands: suggestions for a mistyped name and a bash
 * completion script. NearestNames picks candidates by prefix and by edit distance, and DidYouMean
 * words a list of names as a phrase to append to a message. BashCompletionScript writes the
 * command table into shell case statements, so the finished script completes without running
 * kelman.
 */
#include "cli/usage.h"

#include <algorithm>

namespace kelman {

namespace {

// Insertions, deletions and replacements of one letter that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
    // One row of the usual distance table is enough. Before row[j] is overwritten it holds the
    // value for one letter less of a, and diagonal keeps the value for one letter less of both.
    // For "a" and "ab" the row goes from 0 1 2 to 1 0 1, so the distance is 1. Swapping two
    // neighbouring letters costs 2.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

} // namespace

std::vector<std::string> NearestNames(const std::string& word,
                                      const std::vector<std::string>& names, size_t max) {
    std::vector<std::string> nearest;
    // A single letter would match too many names by prefix, so it goes by distance alone.
    if (word.size() >= 2)
        for (const std::string& name : names)
            if (name.starts_with(word) && name != word)
                nearest.push_back(name);
    size_t best = nearest.empty() ? 3 : 0;
    for (const std::string& name : names) {
        size_t d = EditDistance(word, name);
        // A closer name discards those gathered so far, while equally close ones collect. After
        // prefix matches best is 0, so they are kept and only word itself can still join them.
        if (d < best) {
            best = d;
            nearest.clear();
        }
        if (d == best)
            nearest.push_back(name);
    }
    // Sorted before the cut, so the alphabetically first names are the ones that stay.
    std::sort(nearest.begin(), nearest.end());
    if (nearest.size() > max)
        nearest.resize(max);
    return nearest;
}

std::string DidYouMean(const std::vector<std::string>& names) {
    if (names.empty())
        return "";
    std::string text = " (did you mean ";
    for (size_t i = 0; i < names.size(); ++i) {
        // Three names read 'a', 'b' or 'c'.
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += "'" + names[i] + "'";
    }
    return text + "?)";
}

std::string BashCompletionScript(const std::vector<CompletionCommand>& commands,
                                 const std::vector<std::string>& programOptions) {
    std::vector<std::string> names;
    for (const CompletionCommand& command : commands)
        names.push_back(command.name);

    // The words go between single quotes and compgen splits them at blanks, so names and options
    // must contain neither.
    std::string script = "# bash completion for kelman, as 'kelman completion bash' prints it.\n"
                         "_kelman() {\n"
                         "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
                         "    COMPREPLY=()\n"
                         "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
                         "        COMPREPLY=($(compgen -W '" +
                         Joined(names) + " " + Joined(programOptions) +
                         "' -- \"$cur\"))\n"
                         "        return 0\n"
                         "    fi\n"
                         "    local flags values\n"
                         "    case ${COMP_WORDS[1]} in\n";
    for (const CompletionCommand& command : commands)
        script += "    " + command.name + ") flags='" + Joined(command.flags) + "' values='" +
                  Joined(command.valueOptions) + "' ;;\n";
    // The catch-all must follow the commands, since case takes the first match. Returning with
    // COMPREPLY empty makes bash complete file names, because of "-o default" at the end. The
    // blanks around $values and $prev make only whole words match.
    script += "    *) return 0 ;;\n"
              "    esac\n"
              "    # The value of an option: a file name, as bash completes it.\n"
              "    local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
              "    case \" $values \" in *\" $prev \"*) return 0 ;; esac\n"
              "    if [[ $cur == -* ]]; then\n"
              "        COMPREPLY=($(compgen -W \"$flags $values\" -- \"$cur\"))\n"
              "        return 0\n"
              "    fi\n"
              "    # The place of this argument among the command's positional ones.\n"
              "    local i word n=0\n"
              "    for ((i = 2; i < COMP_CWORD; i++)); do\n"
              "        word=${COMP_WORDS[i]}\n"
              "        case \" $values \" in *\" $word \"*) i=$((i + 1)); continue ;; esac\n"
              "        [[ $word == -* ]] || n=$((n + 1))\n"
              "    done\n"
              "    case ${COMP_WORDS[1]}:$n in\n";
    // Each key is command:place, with places counted from 0 after the command. In "kelman cmd
    // --opt v a" followed by a new word, where --opt takes a value, --opt and v are skipped and a
    // counts, so the new word is matched as cmd:1.
    for (const CompletionCommand& command : commands)
        for (const auto& [place, words] : command.positionalWords)
            script += "    " + command.name + ":" + std::to_string(place) +
                      ") COMPREPLY=($(compgen -W '" + Joined(words) + "' -- \"$cur\")) ;;\n";
    script += "    esac\n"
              "    return 0\n"
              "}\n"
              "complete -o default -F _kelman kelman\n";
    return script;
}

} // namespace kelman

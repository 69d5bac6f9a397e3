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

// The words of text, split at spaces.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        const size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// words filled into lines of at most width columns, the first beginning with
// first, the others with indent spaces.
void Fill(const std::vector<std::string>& words, const std::string& first, size_t indent,
          size_t width, std::string& out) {
    std::string line = first;
    bool empty = true;
    for (const std::string& word : words) {
        if (!empty && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = std::string(indent, ' ');
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    out += line + "\n";
}

} // namespace

std::string WrapHelp(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::string out;
    for (size_t i = 0; i < lines.size();) {
        const std::string& line = lines[i];
        // A synopsis stands alone, continued under its command.
        const auto isUsage = [](const std::string& l) { return l.starts_with("Usage: "); };
        if (isUsage(line) && line.size() > width) {
            ++i;
            Fill(Words(line), "", 7, width, out);
            continue;
        }
        if (!line.empty() && line.front() != ' ') {
            // A paragraph: the lines that begin in the first column.
            size_t end = i;
            bool tooLong = false;
            for (; end < lines.size() && !lines[end].empty() && lines[end].front() != ' ' &&
                   (end == i || !isUsage(lines[end]));
                 ++end)
                tooLong = tooLong || lines[end].size() > width;
            if (!tooLong) {
                for (; i < end; ++i)
                    out += lines[i] + "\n";
                continue;
            }
            std::string joined;
            for (; i < end; ++i)
                joined += lines[i] + " ";
            Fill(Words(joined), "", 0, width, out);
            continue;
        }
        ++i;
        if (line.size() <= width) {
            out += line + "\n";
            continue;
        }
        // An indented line: continued under its description, if it has one.
        const size_t lead = line.find_first_not_of(' ');
        const size_t gap = line.find("  ", lead);
        const size_t column =
            gap == std::string::npos ? std::string::npos : line.find_first_not_of(' ', gap);
        const size_t indent = column != std::string::npos && column <= width / 2 ? column : lead;
        const size_t head = column != std::string::npos && column <= width / 2 ? column : lead;
        Fill(Words(line.substr(head)), line.substr(0, head), indent, width, out);
    }
    // As the text ended: with a line end or without.
    if (!text.empty() && text.back() != '\n' && !out.empty())
        out.pop_back();
    return out;
}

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

    std::string script = "# bash completion for kelman, as 'kelman completion bash' prints it.\n"
                         "\n"
                         "# The names of the languages of the image that is the command's\n"
                         "# first argument, as 'kelman details IMAGE TEXT' lists them.\n"
                         "_kelman_languages() {\n"
                         "    local i word image= values=$1\n"
                         "    for ((i = 2; i < COMP_CWORD; i++)); do\n"
                         "        word=${COMP_WORDS[i]}\n"
                         "        case \" $values \" in *\" $word \"*) i=$((i + 1)); continue ;; "
                         "esac\n"
                         "        [[ $word == -* ]] && continue\n"
                         "        image=$word\n"
                         "        break\n"
                         "    done\n"
                         "    [ -n \"$image\" ] || return 0\n"
                         "    image=${image/#\\~/$HOME}\n"
                         "    command kelman details -- \"$image\" TEXT 2>/dev/null | tail -n +2 | "
                         "cut -f2 | tr -d '\\r'\n"
                         "}\n"
                         "\n"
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
    script += "    *) return 0 ;;\n"
              "    esac\n"
              "    local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
              "    # The value of an option: one of its words, a language of the image,\n"
              "    # or else a file name, as bash completes it.\n"
              "    case ${COMP_WORDS[1]}:$prev in\n";
    for (const CompletionCommand& command : commands) {
        for (const auto& [option, words] : command.optionWords)
            script += "    " + command.name + ":" + option + ") COMPREPLY=($(compgen -W '" +
                      Joined(words) + "' -- \"$cur\")); return 0 ;;\n";
        for (const std::string& option : command.languageOptions)
            script +=
                "    " + command.name + ":" + option +
                ") local IFS=$'\\n'; COMPREPLY=($(compgen -W \"$(_kelman_languages \"$values\")\" "
                "-- \"$cur\")); return 0 ;;\n";
    }
    script += "    esac\n"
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

#pragma once
// The gettext PO files of the TEXT chunk: one per language, and the template.

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "chunks/text_model.h"
#include "chunks/translation_codecs.h"

// The language LANG names: the first language of that name, else the first one
// whose number LANG is (in decimal).
base::Result FindLanguage(const std::vector<TextLanguage>& languages, const std::string& lang,
                          size_t& index);

// The file name of each language's PO file: the name with every byte other than
// an ASCII letter, digit, '-' or '_' made '_' ("unnamed" for an empty name),
// then ".po". A language whose file name an earlier language has already taken
// (letter case ignored, for file systems that ignore it) gets its position in
// the chunk, counted from 1, before the extension: Engl.po, then Engl.3.po.
std::vector<std::string> PoFileNames(const std::vector<TextLanguage>& languages);

struct PoExportInfo {
    std::string imageName;    // the image's file name, for the header
    std::string revisionDate; // PO-Revision-Date, such as "2024-05-01 12:00+0000"
};

// The PO file of languages[language]: a header entry naming the image and the
// language's position, number, name and flags, then one entry per string with
// msgctxt the string's index, msgid the string of languages[source] at that
// index and msgstr the language's own string.
//
// A msgid cannot be empty (the empty msgid is the header): an empty source
// string is written as "<empty>", an index the source language does not have as
// "<none>", each with a comment saying so. An entry whose msgstr begins or ends
// with a line break where its msgid does not (or the other way round) is marked
// fuzzy, as msgfmt would refuse it otherwise; its comment says why.
std::string MakePoText(const std::vector<TextLanguage>& languages, size_t language, size_t source,
                       const PoExportInfo& info);

// Reads a PO file as gettext tools write it and collects the changes it makes
// to the language its header names (language is set to that one's position).
// Entries with an empty msgstr, fuzzy entries and obsolete (#~) entries change
// nothing. Failures name the line: an index the language does not have, a
// character beyond Latin-1, a string over 255 bytes, a syntax error, a bad
// escape, a header that names no language of these.
base::Result ReadPoChanges(const std::string& text, const std::vector<TextLanguage>& languages,
                           std::vector<TextChange>& changes, size_t& language);

// The same with every finding at once. An entry applies when its msgid is the
// string of the file's source language (X-KEL-Source-Language, else the first
// language) at its index. The language is the one options.language names,
// else the header's X-KEL-Language (the comment above the header is read only
// when the header has no such field, as after a filter changed its text). A
// file merged from several (msgcat's #-#-#-#-# markers, two language fields)
// is refused; a file made by msginit from an export of the source language
// (its Language field set while X-KEL-Language is still the source's) needs
// the language given. A byte-order mark at the start is skipped.
TranslationRead ReadPoFile(const std::string& text, const std::vector<TextLanguage>& languages,
                           const TranslationReadOptions& options = {});

// The PO template of the languages: the header without a language, then one
// entry per string of languages[source] with msgctxt the index, msgid the
// string (as MakePoText writes it) and an empty msgstr.
std::string MakePotText(const std::vector<TextLanguage>& languages, size_t source,
                        const PoExportInfo& info);

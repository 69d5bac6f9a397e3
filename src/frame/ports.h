#pragma once
// The ports: everything the shell does with a window system goes through
// these. A binding implements them with a toolkit; tests implement them with a
// scripted fake.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace frame {

class Control;
class Dialog;
class Menu;

enum class MessageIcon { none, information, warning, question, error };
enum class MessageButtons { ok, okCancel, yesNo, yesNoCancel };
enum class MessageResult { ok, cancel, yes, no };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::none;
    MessageButtons buttons = MessageButtons::ok;
    const Dialog* owner = nullptr; // the window the box belongs to, if any
};

// Options of a common file dialog.
enum FileDialogFlags : unsigned {
    kHideReadOnly = 1u << 0,
    kOverwritePrompt = 1u << 1,
    kFileMustExist = 1u << 2,
    kPathMustExist = 1u << 3,
    kAllowMultiSelect = 1u << 4,
    kChooseFolder = 1u << 5, // the dialog chooses a folder, not a file
};

struct FileFilter {
    std::string label;
    std::string pattern; // such as "*.fls;*.Exploded"
};

// Splits a filter text of label and pattern pairs, each followed by "|", the
// whole ending in "||".
std::vector<FileFilter> ParseFilterText(const std::string& filter);

struct FileDialogRequest {
    bool open = true;
    std::optional<std::string> caption; // none: the toolkit's own "Open" or "Save As"
    std::string filter;                 // the filter text as given
    std::vector<FileFilter> filters;    // the same, split
    int filterIndex = 0;                // the filter selected first
    std::string defaultExtension;       // appended to a name typed without one; may be empty
    std::string fileName;               // the name field's first text
    unsigned flags = 0;
    const Dialog* owner = nullptr;
};

// Keys with their values, in order.
using SettingsValues = std::vector<std::pair<std::string, std::string>>;

// The per-user settings store: texts under a section and a key.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::string GetString(const std::string& section, const std::string& key,
                                  const std::string& defaultValue = "") = 0;
    virtual void WriteString(const std::string& section, const std::string& key,
                             const std::string& value) = 0;
    virtual void RemoveSection(const std::string& section) = 0;
    // Replaces the whole section by these values; a store kept in a file
    // writes it in one step.
    virtual void WriteSection(const std::string& section, const SettingsValues& values) {
        RemoveSection(section);
        for (const auto& [key, value] : values)
            WriteString(section, key, value);
    }
};

// What a binding is told while it shows a dialog: which control, caption,
// focus or menu changed, so that it redraws it.
class DialogView {
public:
    virtual ~DialogView() = default;
    virtual void OnControlChanged(Control& control) = 0;
    virtual void OnCaptionChanged(Dialog& dialog) = 0;
    virtual void OnFocusChanged(Dialog& dialog) = 0;
    virtual void OnVisibilityChanged(Dialog& dialog) = 0;
};

// A table of texts the user edits in place: rows by columns, with cells that
// may be absent. The table checks every edit and keeps the history for undo
// and redo; a binding only shows it and hands the user's edits back. Texts
// are UTF-8.
class TextTable {
public:
    struct Cell {
        int row = -1;
        int column = -1;
    };

    virtual ~TextTable() = default;
    virtual int RowCount() const = 0;
    virtual int ColumnCount() const = 0;
    virtual std::string ColumnHeading(int column) const = 0;
    virtual std::string RowHeading(int row) const = 0;
    // False for a cell the column does not have: it shows empty and takes no edit.
    virtual bool HasCell(int row, int column) const = 0;
    virtual std::string CellText(int row, int column) const = 0;
    // Whether the cell would take this text; the failure's cause says why not.
    virtual base::Result CheckCellText(int row, int column, const std::string& text) const = 0;
    // Takes the text into the cell, as one step of the history, or refuses it
    // as CheckCellText does and changes nothing.
    virtual base::Result SetCellText(int row, int column, const std::string& text) = 0;
    // Whether some cell of the row holds the filter text (an empty filter: every row).
    virtual bool RowMatches(int row, const std::string& filter) const = 0;
    virtual bool CanUndo() const = 0;
    virtual bool CanRedo() const = 0;
    // Each takes back or repeats one step and returns the cell it changed
    // (row -1 when there was nothing to do).
    virtual Cell Undo() = 0;
    virtual Cell Redo() = 0;

    // A cell's length as cheaply as the table knows it (its text's bytes, or
    // the bytes it stands for): what picks a column's longest texts.
    virtual size_t CellLength(int row, int column) const {
        return HasCell(row, column) ? CellText(row, column).size() : 0;
    }
    // The cells an edit has set since the table was made, each once (a cell
    // set back to its first text may stay listed), so that an editor need not
    // remember every text as it opens; none for a table that does not keep
    // them. FirstCellText is a cell's text as the table was made.
    virtual std::optional<std::vector<Cell>> CellsSet() const { return std::nullopt; }
    virtual std::string FirstCellText(int row, int column) const { return CellText(row, column); }
};

class Ports {
public:
    virtual ~Ports() = default;

    virtual MessageResult ShowMessageBox(const MessageBoxRequest& request) = 0;

    // Runs a common file dialog; on OK fills paths (one, or several when
    // multiple selection is allowed) and returns true.
    virtual bool RunFileDialog(const FileDialogRequest& request,
                               std::vector<std::string>& paths) = 0;

    // Shows the dialog from its resource and runs it modally. Before it shows,
    // it calls dialog.InitDialog() once. While it runs it hands user events to
    // the dialog (OnCommand, OnMenuCommand, PreTranslateKey, OnClose,
    // OnSysCommand, OnInitMenuPopup, the list's SetSelected and
    // OnListDoubleClick, OnDropFiles), and calls dialog.OnKickIdle() each time
    // its own loop is about to wait, never while a nested loop runs. It returns
    // when dialog.IsEnded(), with dialog.GetResult().
    virtual int RunModalDialog(Dialog& dialog) = 0;

    // Puts a text on the clipboard; false when the clipboard cannot be opened.
    virtual bool SetClipboardText(const std::string& text) = 0;

    virtual SettingsStore& Settings() = 0;

    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    // Posts a close request to a window; it arrives as dialog.OnClose() once
    // the current event has been handled.
    virtual void PostClose(Dialog& dialog) = 0;

    // Shows the table in an editor window and runs it modally, owned by the
    // main window. True when the user accepts the edits (OK), false when the
    // editor is cancelled; the caller then discards the table.
    virtual bool EditTexts(TextTable& table) = 0;
};

} // namespace frame

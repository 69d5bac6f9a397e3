#pragma once
// Command targets with their tables of (command, handler, enabling handler),
// and the command-state object through which enabling handlers answer.

#include <functional>
#include <string>
#include <vector>

namespace frame {

class Control;
class Dialog;
class Menu;

enum class CommandCode {
    command,      // run the command
    updateUi,     // ask its enabling handler
    queryHandler, // only tell whether a handler for the command exists
};

class CommandTarget;

// The state an enabling handler sets. Three forms: a menu item (menu and
// position), a control of a dialog, and a test before a command runs, which
// only records whether it was disabled.
class CommandState {
public:
    static CommandState ForMenu(Menu& menu, int index);
    static CommandState ForControl(Dialog& dialog, Control& control);
    static CommandState ForTest(int id);

    int id = 0;
    // Menu form: the position of the item, and the item count the update
    // pass last saw. A handler that rebuilds items may move both.
    int index = 0;
    int indexMax = 0;
    Menu* menu = nullptr;
    Menu* subMenu = nullptr; // set while a pop-up entry is queried

    virtual ~CommandState() = default;
    virtual void Enable(bool on = true);
    virtual void SetText(const std::string& text);

    bool IsEnableChanged() const { return enableChanged_; }
    // The test form's answer: not disabled by the query.
    bool IsEnabled() const { return enabled_; }

    // Asks target for the state; when nobody answers and disableIfNoHandler
    // holds, enables exactly when target has a handler for the command.
    bool DoUpdate(CommandTarget& target, bool disableIfNoHandler);

private:
    enum class Form { menu, control, test };
    explicit CommandState(Form form) : form_(form) {}

    Form form_;
    Dialog* dialog_ = nullptr;
    Control* control_ = nullptr;
    bool enableChanged_ = false;
    bool enabled_ = true;
};

class CommandTarget {
public:
    CommandTarget() = default;
    virtual ~CommandTarget() = default;
    CommandTarget(const CommandTarget&) = delete;
    CommandTarget& operator=(const CommandTarget&) = delete;

    // Looks the command up in this target's own table; true when an entry
    // handled it. Classes that route further override this.
    virtual bool OnCmdMsg(int id, CommandCode code, CommandState* state);

    // Only this object's own table, whatever an override routes.
    bool OnOwnCmdMsg(int id, CommandCode code, CommandState* state);

protected:
    void AddCommand(int id, std::function<void()> handler);
    void AddCommandRange(int first, int last, std::function<void(int)> handler);
    void AddUpdate(int id, std::function<void(CommandState&)> handler);
    void AddUpdateRange(int first, int last, std::function<void(CommandState&)> handler);

private:
    struct Entry {
        int first;
        int last;
        std::function<void(int)> run;
        std::function<void(CommandState&)> update;
    };
    std::vector<Entry> entries_;
};

} // namespace frame

// The desktop program at its edges: its own settings file as hostile input,
// names that are not UTF-8, very long paths, a confirmed Save As over a file
// changed outside, the file dialog over special files, the menu keys and the
// warning mark's place.

#include <QAbstractItemView>
#include <QClipboard>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QScreen>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "gui_fixture.h"

namespace gui_test {
namespace {

// Runs action on the next modal window that shows, from the event loop.
void WhenModal(std::function<void(QWidget*)> action) {
    // The timer has no parent and owns a copy of the action, so it lives on after this function
    // returns. Call this before the code that opens the modal window: that call blocks in its own
    // event loop, and the timer fires inside it.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        QWidget* modal = QApplication::activeModalWidget();
        // A round with no visible modal window leaves the timer running, so the action waits as
        // long as it takes for one to show.
        if (!modal || !modal->isVisible())
            return;
        // Stopping comes before the action because the action may run the event loop itself, and a
        // timer still ticking there would start the action a second time. The deletion is
        // deferred, as deleting the timer here would destroy the running lambda along with the
        // action it holds.
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

// What the code under it writes on stderr.
class StderrCapture {
public:
    // Points descriptor 2 at the file while saved_ keeps a duplicate of the old target. Working on
    // the descriptor rather than on the stream also catches text written by libraries. The flush
    // comes first so that earlier output still goes to the old target.
    explicit StderrCapture(const std::string& path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        path_ = path;
    }
    ~StderrCapture() { Restore(); }
    // Puts the old stderr back and returns what the file caught. It may be called more than once:
    // the first call sets saved_ to -1, so a later one, such as the destructor's, leaves the
    // descriptors alone and just reads the file again.
    std::string Restore() {
        if (saved_ >= 0) {
            // Flushed while descriptor 2 still leads to the file, so buffered text is not lost to
            // the restored target.
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        return test::ReadText(path_);
    }

private:
    int saved_ = -1;
    std::string path_;
};

// Returns the lines that contain part, without their newlines. A last line with no newline counts
// too: for "a\nb" and "b", the first round ends at 1 and skips "a", the second finds no newline,
// takes 3 as the end and keeps "b", and start becomes 4, which ends the loop.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool IsFifo(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself without opening it, so the check cannot block on the FIFO,
    // and a symbolic link to a FIFO does not pass for one.
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// True when some process waits to read the FIFO, or has it open for reading.
bool FifoHasReader(const std::string& path) {
    // A non-blocking open for writing fails at once with ENXIO when a FIFO has no reader, where a
    // plain open would wait for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    // Other errors, such as a missing FIFO, count as a reader, so a test that expects none fails
    // instead of passing for the wrong reason.
    if (fd < 0)
        return errno != ENXIO;
    ::close(fd);
    return true;
}

// Puts a FIFO where the settings store looks for its file, making the parent folders first. The
// caller removes it.
std::string MakeSettingsFifo() {
    const std::string path = gui::QtSettingsStore::DefaultPath();
    const std::string folder = path.substr(0, path.rfind('/'));
    // Makes the parents from the top down: for the folder "/h/.config/kelmanager" the loop makes
    // "/h" and then "/h/.config", and the call after it makes the last one. The results are not
    // looked at because a folder may exist already; a real failure shows when mkfifo fails.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

TEST_F(GuiTest, AFifoAtTheSettingsFileIsSaidOnceAndTheListStartsEmpty) {
    const std::string fifo = MakeSettingsFifo();
    const std::string a = WriteNamed("a.fls", "V-A");
    // The capture starts before Run, so that messages from the program's start land in the file
    // too.
    StderrCapture err(dir.File("stderr"));
    Run({a}, [&](CKELDlg& main, gui::DialogWindow& window) {
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-A");
        QMenu* file = OpenMenu(main, window, frame::kIdFileNew);
        ASSERT_NE(file, nullptr);
        // The recent list holds the image just opened and nothing more: the first entry names
        // a.fls and the second menu id has no action.
        QAction* first = MenuAction(file, frame::kIdFileMru1);
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first->text().indexOf(QStringLiteral("a.fls")), -1) << Std(first->text());
        EXPECT_EQ(MenuAction(file, frame::kIdFileMru1 + 1), nullptr);
        CloseMenus(window);
        ClickExit(main, window);
    });
    const std::string said = err.Restore();
    // Comparing the whole list of matching lines fails both when the message is missing and when
    // it comes twice.
    EXPECT_EQ(LinesWith(said, "settings file"),
              std::vector<std::string>{"kelmanager: the settings file " + fifo +
                                       " is not read: is a FIFO; the recent-file list starts "
                                       "empty and is not kept"})
        << said;
    // After the run the FIFO must still be there, neither replaced by a regular settings file on
    // exit nor held open by a leftover reader.
    EXPECT_TRUE(IsFifo(fifo));
    EXPECT_FALSE(FifoHasReader(fifo));
    ::unlink(fifo.c_str());
}

TEST(KelmanagerProcessTest, AFifoAtTheSettingsFileDoesNotStopTheStart) {
    test::TempDir dir;
    ::mkdir(dir.File("runtime").c_str(), 0700);
    ::mkdir(dir.File(".config").c_str(), 0700);
    ::mkdir(dir.File(".config/kelmanager").c_str(), 0700);
    // With HOME set to the temporary folder and XDG_CONFIG_HOME unset in the child, the settings
    // path falls back to .config under HOME, which is where this FIFO lies.
    const std::string fifo = dir.File(".config/kelmanager/kelmanager.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends its stderr into the pipe. The alarm outlives exec, so a program stuck on the
    // FIFO is killed after 60 seconds and cannot hang the test. If exec fails, _exit ends the
    // child with 127 without running the parent's exit handlers.
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("HOME", dir.Path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        setenv("XDG_RUNTIME_DIR", dir.File("runtime").c_str(), 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ::alarm(60);
        ::execl(KELMANAGER_PATH, KELMANAGER_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The program says why it leaves the file alone, and goes on to its window.
    std::string said;
    // This limit is shorter than the child's alarm, so a program that never prints the message is
    // still running when the signal below reaches it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (said.find("is a FIFO") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        // The wait is cut into steps of 100 ms so that the deadline is checked even while the
        // program writes nothing.
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[512];
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            // A read of 0 means the write end is closed on all sides, so the program has ended.
            // This works because the parent closed its own copy of out[1] above.
            if (got <= 0)
                break;
            said.append(buffer, static_cast<size_t>(got));
        }
    }
    // The message comes before the window, so the program gets a moment to go on to its event loop
    // before it is told to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    EXPECT_NE(said.find("the settings file " + fifo + " is not read: is a FIFO"), std::string::npos)
        << said;
    // The program must handle SIGTERM and exit by itself. Death by the signal would make WIFEXITED
    // false; an orderly end gives 128 + 15 = 143.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(IsFifo(fifo));
}

TEST(KelmanagerProcessTest, ALowAddressSpaceLimitIsSaidBeforeAnyWindow) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than any such limit";
#else
    test::TempDir dir;
    ::mkdir(dir.File("runtime").c_str(), 0700);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("HOME", dir.Path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.File("runtime").c_str(), 1);
        const int err = ::open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::alarm(60);
        struct rlimit limit {};
        // 512u << 20 is 536870912 bytes, the 512 MiB named in the message. The limit is set in the
        // child after the fork, so the test process keeps its own, and it stays in force across
        // exec. Lowering the hard limit as well keeps an unprivileged program from raising the
        // soft one again.
        limit.rlim_cur = limit.rlim_max = 512u << 20;
        ::setrlimit(RLIMIT_AS, &limit);
        ::execl(KELMANAGER_PATH, KELMANAGER_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 1 shows that the program saw the limit and ended by itself, where a failed allocation
    // later on would more likely end in a signal.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(test::ReadText(dir.File("stderr"))
                  .find("kelmanager: the address-space limit (ulimit -v) of 512 MiB is below the "
                        "1024 MiB the desktop program needs for its windows"),
              std::string::npos)
        << test::ReadText(dir.File("stderr"));
#endif
}

// --help, --version and a usage error need no display: with none at all,
// and no platform named, they print and end as a command does.
TEST(KelmanagerProcessTest, HelpVersionAndUsageErrorsNeedNoDisplay) {
    test::TempDir dir;
    // For each case outStart is just the beginning of the expected standard output, since the help
    // text goes on after it, while err is the whole expected stderr.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string outStart;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "Usage: kelmanager [OPTION...] [IMAGE]\n", ""},
        {{"-h"}, 0, "Usage: kelmanager [OPTION...] [IMAGE]\n", ""},
        {{"--version"}, 0, "kelmanager (Nokia KEL Manager) 0.91.0\n", ""},
        {{"-V"}, 0, "kelmanager (Nokia KEL Manager) 0.91.0\n", ""},
        {{"--bogus"},
         2,
         "",
         "kelmanager: unknown option '--bogus'\nUsage: kelmanager [OPTION...] [IMAGE]\n"},
        {{"a.fls", "b.fls"},
         2,
         "",
         "kelmanager: one IMAGE at most, and 'b.fls' is a second\n"
         "Usage: kelmanager [OPTION...] [IMAGE]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // With these three gone, Qt has neither a display nor a named platform to start on, so
            // a case passes only if the program answers before it needs one.
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            // Both files are truncated for each case, so output from the case before cannot
            // satisfy the checks.
            const int out = ::open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(dir.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::alarm(60);
            // execv takes pointers to non-const characters and needs a null pointer at the end.
            // The strings belong to c.args, which stays alive until exec replaces the process.
            std::vector<char*> argv = {const_cast<char*>(KELMANAGER_PATH)};
            for (const std::string& arg : c.args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(KELMANAGER_PATH, argv.data());
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        // rfind with position 0 tests for a prefix without searching further. An empty outStart is
        // a prefix of anything, so the cases that expect no output need the check for an empty
        // file below.
        EXPECT_EQ(test::ReadText(dir.File("out")).rfind(c.outStart, 0), 0u)
            << test::ReadText(dir.File("out"));
        if (c.outStart.empty()) {
            EXPECT_EQ(test::ReadText(dir.File("out")), "");
        }
        EXPECT_EQ(test::ReadText(dir.File("err")), c.err);
    }
}

TEST(QtSettingsStoreTest, QSettingsReadsWhatTheStoreWritesAndTheOtherWay) {
    test::TempDir dir;
    // Each text holds something the INI format has to quote or escape: outer spaces, separators,
    // quotes and backslashes, a leading @ (which QSettings uses to mark typed values), characters
    // beyond ASCII, and control characters.
    const std::vector<std::string> texts = {
        "/tmp/a.fls",          " spaced ", "a,b;c=d",
        "quote\" back\\slash", "@at",      "caf\xc3\xa9 \xe2\x82\xac",
        "tab\tline\n",
    };
    // None of these is valid UTF-8, so they cannot pass through a QString unharmed. The last
    // literal is split because a hex escape takes as many hex digits as follow: written in one
    // piece, the a1 would become part of the escape.
    const std::vector<std::string> bytes = {"/h/caf\xe9.fls", "\xff\xfe",
                                            "\xe9"
                                            "a1"};
    {
        frame::IniSettingsStore store(dir.File("ours.ini"));
        frame::SettingsValues values;
        for (size_t i = 0; i < texts.size(); ++i)
            values.emplace_back("Text" + std::to_string(i), texts[i]);
        for (size_t i = 0; i < bytes.size(); ++i)
            values.emplace_back("Bytes" + std::to_string(i), bytes[i]);
        store.WriteSection("Recent File List", values);
    }
    {
        // QSettings must see the texts as strings and the other values as byte arrays, so the
        // store has to write the two kinds differently.
        QSettings qt(gui::PathToQt(dir.File("ours.ini")), QSettings::IniFormat);
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(Std(qt.value(QStringLiteral("Recent File List/Text%1").arg(i)).toString()),
                      texts[i]);
        for (size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(qt.value(QStringLiteral("Recent File List/Bytes%1").arg(i)).toByteArray(),
                      QByteArray(bytes[i].data(), static_cast<qsizetype>(bytes[i].size())));
    }
    {
        // The block matters: the QSettings destructor writes pending changes to the file, and the
        // store below reads that file.
        QSettings qt(gui::PathToQt(dir.File("qt.ini")), QSettings::IniFormat);
        for (size_t i = 0; i < texts.size(); ++i)
            qt.setValue(QStringLiteral("Recent File List/Text%1").arg(i),
                        QString::fromStdString(texts[i]));
        for (size_t i = 0; i < bytes.size(); ++i)
            qt.setValue(QStringLiteral("Recent File List/Bytes%1").arg(i),
                        QByteArray(bytes[i].data(), static_cast<qsizetype>(bytes[i].size())));
    }
    frame::IniSettingsStore store(dir.File("qt.ini"));
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(store.GetString("Recent File List", "Text" + std::to_string(i)), texts[i]);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(store.GetString("Recent File List", "Bytes" + std::to_string(i)), bytes[i]);
}

TEST_F(GuiTest, ANameThatIsNotUtf8KeepsItsBytesThroughTheRecentListAndADrop) {
    // A lone 0xe9 followed by a dot is not a complete UTF-8 sequence, and 0xff never occurs in
    // UTF-8. A conversion to text and back that replaces bad bytes would therefore yield the name
    // of a file that does not exist.
    const std::string a = WriteNamed("caf\xe9.fls", "V-A");
    const std::string b = WriteNamed("\xff-b.fls", "V-B");
    Run({a}, [&](CKELDlg& main, gui::DialogWindow& window) {
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-A");
        ClickExit(main, window);
    });
    // A new store reads the entry after the run has ended, so this checks what was saved and not
    // what the window held in memory.
    EXPECT_EQ(gui::QtSettingsStore().GetString("Recent File List", "File1"), a);

    // This run starts without an image, so V-A can appear only if the recent-list entry still
    // leads to the real file.
    Run({}, [&](CKELDlg& main, gui::DialogWindow& window) {
        QMenu* file = OpenMenu(main, window, frame::kIdFileNew);
        ASSERT_NE(file, nullptr);
        QAction* first = MenuAction(file, frame::kIdFileMru1);
        ASSERT_NE(first, nullptr);
        first->trigger();
        CloseMenus(window);
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-A");
        ASSERT_NE(app->GetDocument(), nullptr);
        EXPECT_EQ(app->GetDocument()->GetPathName(), a);

        // The drop takes the second name through the drag data, another route on which the bytes
        // must survive.
        Drop(window, {b});
        Settle();
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-B");
        EXPECT_EQ(app->GetDocument()->GetPathName(), b);
        ClickExit(main, window);
    });
    gui::QtSettingsStore store;
    // The image opened last comes first, and the earlier one moves down to File2.
    EXPECT_EQ(store.GetString("Recent File List", "File1"), b);
    EXPECT_EQ(store.GetString("Recent File List", "File2"), a);
}

TEST(MessageBoxTest, ALongPathShowsShortenedInTheMiddleAndWholeInTheDetails) {
    // The path is 125013 characters long: the slash, 125000 letters and the 12 characters of
    // "/the-end.fls". Shown in full it could not fit on a screen.
    const std::string path = "/" + std::string(125000, 'd') + "/the-end.fls";
    const std::string text = "Failed to open document.\n" + path + "\nfile name too long";
    gui::QtPorts ports(false);
    QSize size;
    QSize detailsSize;
    QString shown;
    QString details;
    QString copied;
    // The handler is set before ShowMessageBox, which blocks until the box closes. It copies what
    // the box holds into the locals above, because the box is to be checked after it has closed.
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        Settle();
        size = box->size();
        shown = box->text();
        details = box->detailedText();
        SaveScreenshot(*box, "message_box_long_path.png");
        // The details show the whole text, which the user copies from there.
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        // Opening the details changes the box's layout, so events are handled before the size is
        // taken.
        Settle();
        detailsSize = box->size();
        SaveScreenshot(*box, "message_box_long_path_details.png");
        auto* edit = box->findChild<QTextEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(edit->isVisible());
        // Clearing the clipboard first makes sure that the text read back comes from this copy.
        QGuiApplication::clipboard()->clear();
        edit->selectAll();
        edit->copy();
        copied = QGuiApplication::clipboard()->text();
        box->button(QMessageBox::Ok)->click();
    });
    frame::MessageBoxRequest request;
    request.text = text;
    request.caption = "Nokia KEL Manager";
    request.icon = frame::MessageIcon::warning;
    EXPECT_EQ(ports.ShowMessageBox(request), frame::MessageResult::ok);

    // The line structure stays as it was and just the path line is shortened: at most 120
    // characters, with an ellipsis (U+2026) in place of the middle, so that the root and the file
    // name both remain readable.
    const QStringList lines = shown.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(Std(lines[0]), "Failed to open document.");
    EXPECT_LE(lines[1].size(), 120);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("/ddd"))) << Std(lines[1]);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("ddd/the-end.fls"))) << Std(lines[1]);
    EXPECT_NE(lines[1].indexOf(QChar(0x2026)), -1);
    EXPECT_EQ(Std(lines[2]), "file name too long");
    // The details and the text copied from them must match the request in full, as the shortened
    // line alone no longer names the file.
    EXPECT_EQ(Std(details), text);
    EXPECT_EQ(Std(copied), text);
    // The box must fit the available screen area both before and after the details open; otherwise
    // its buttons could lie out of reach.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(size.width(), screen.width()) << size.width();
    EXPECT_LE(size.height(), screen.height()) << size.height();
    EXPECT_LE(detailsSize.width(), screen.width()) << detailsSize.width();
    EXPECT_LE(detailsSize.height(), screen.height()) << detailsSize.height();

    // A short text shows as it is, without details.
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        details = box->detailedText();
        box->button(QMessageBox::Ok)->click();
    });
    // The angle brackets in this path must come back unchanged in the box's text, and a text this
    // short must not get a details part.
    request.text = "Failed to open document.\n/short/<b>x</b>.fls\nis a FIFO";
    EXPECT_EQ(ports.ShowMessageBox(request), frame::MessageResult::ok);
    EXPECT_EQ(Std(shown), request.text);
    EXPECT_TRUE(details.isEmpty());
}

TEST_F(GuiTest, AConfirmedSaveAsReplacesAFileChangedOutsideWhereSaveRefuses) {
    const std::string a = WriteNamed("a.fls", "V-A");
    // A complete image with a valid checksum but another version text, so V-A and V-OUTSIDE tell
    // afterwards whose bytes are in the file.
    const test::Bytes outside = test::ImageBuilder()
                                    .Mcu(65536)
                                    .Header({"V-OUTSIDE", "01-02-00", "NSM-1"}, "KELP")
                                    .Chunk("TEXT", "t1", test::EndRecordBytes())
                                    .End()
                                    .WithValidImageChecksum()
                                    .Build();
    Run({a}, [&](CKELDlg& main, gui::DialogWindow& window) {
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-A");
        // Some time passes between loading and rewriting, so that the two versions differ in
        // modification time as well as in content.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        test::WriteFile(a, outside);

        // Save refuses to overwrite the other program's version.
        std::string refusal;
        // The answer is arranged before the command is triggered, because the message box comes up
        // while the command is still running.
        AnswerMessage(QMessageBox::Ok, &refusal);
        QMenu* file = OpenMenu(main, window, frame::kIdFileSave);
        ASSERT_NE(file, nullptr);
        MenuAction(file, frame::kIdFileSave)->trigger();
        CloseMenus(window);
        Settle();
        EXPECT_NE(refusal.find(base::kChangedCause), std::string::npos) << refusal;
        // The refusal alone is not enough: the file must still hold the other program's bytes
        // exactly.
        EXPECT_EQ(test::ReadFile(a), outside);

        // Save As onto the same file, the replacement confirmed, writes it.
        std::string question;
        // The dialog and then the question about replacing the file appear while Save As runs, so
        // both responses are set up before the trigger. The name entered is the path of the open
        // document itself.
        OnNextModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(gui::PathToQt(a));
            QTest::keyClick(name, Qt::Key_Return);
        });
        AnswerMessage(QMessageBox::Yes, &question);
        file = OpenMenu(main, window, frame::kIdFileSaveAs);
        ASSERT_NE(file, nullptr);
        MenuAction(file, frame::kIdFileSaveAs)->trigger();
        CloseMenus(window);
        Settle();
        EXPECT_NE(question.find("already exists"), std::string::npos) << question;
        // The file must now come from the document in memory: it contains V-A and nothing of
        // V-OUTSIDE.
        const test::Bytes saved = test::ReadFile(a);
        EXPECT_TRUE(saved != outside) << "the other program's version is still there";
        const std::string bytes(saved.begin(), saved.end());
        EXPECT_NE(bytes.find("V-A"), std::string::npos);
        EXPECT_EQ(bytes.find("V-OUTSIDE"), std::string::npos);
        ClickExit(main, window);
    });
}

TEST(FileDialogTest, ReadsNoFileOfTheFolderToGuessItsType) {
    test::TempDir dir;
    const std::string fifo = dir.File("pipe.fls");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The content starts like a PDF while the name has no extension. A type guessed from the
    // content would say PDF; one taken from the name alone says just "File", as expected below.
    test::WriteText(dir.File("noext"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    test::WriteText(dir.File("a.fls"), "x");
    gui::QtPorts ports(false);
    std::map<std::string, std::string> types;
    // These flags start with the values that fail the checks, so the test cannot pass if the
    // handler never runs or leaves early.
    bool ours = false;
    bool readerWhileListed = true;
    bool readerAfterCompletion = true;
    WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        ours = dynamic_cast<const gui::ListingIconProvider*>(dialog->iconProvider()) != nullptr;
        dialog->setViewMode(QFileDialog::Detail);
        auto* model = dialog->findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        const QString folder = gui::PathToQt(dir.Path());
        // The model gathers its entries in the background, so this polls until both regular files
        // have a type. After 400 rounds it gives up, and the comparison of types then shows what
        // is missing.
        for (int i = 0; i < 400; ++i) {
            const QModelIndex root = model->index(folder);
            if (root.isValid() &&
                !model->type(model->index(folder + QStringLiteral("/noext"))).isEmpty() &&
                !model->type(model->index(folder + QStringLiteral("/a.fls"))).isEmpty())
                break;
            Settle(5);
        }
        for (const char* name : {"noext", "a.fls"})
            types[name] = Std(model->type(model->index(folder + QLatin1Char('/') + name)));
        // Reading a FIFO without a writer blocks at the open, so a thread that tried to look into
        // this one would still be waiting here and be seen as its reader.
        readerWhileListed = FifoHasReader(fifo);
        SaveScreenshot(*dialog, "file_dialog_fifo.png");
        // The name field's completer looks at the same folder.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // The path is typed key by key because setText does not emit textEdited, the signal a
        // completer on a line edit follows.
        QTest::keyClicks(name, gui::PathToQt(dir.Path() + "/"));
        Settle(200);
        readerAfterCompletion = FifoHasReader(fifo);
        dialog->reject();
    });
    frame::FileDialogRequest request;
    request.open = true;
    request.filter = "All Files (*.*)|*.*||";
    request.filters = frame::ParseFilterText(request.filter);
    request.fileName = dir.File("a.fls");
    std::vector<std::string> paths;
    // The dialog was rejected, so the call reports that nothing was chosen.
    EXPECT_FALSE(ports.RunFileDialog(request, paths));
    EXPECT_TRUE(ours);
    EXPECT_EQ(types,
              (std::map<std::string, std::string>{{"a.fls", "fls File"}, {"noext", "File"}}));
    // The model lists the FIFO too, and hides it as a system file.
    EXPECT_EQ(Std(gui::ListingIconProvider().type(QFileInfo(gui::PathToQt(fifo)))), "Special file");
    EXPECT_FALSE(readerWhileListed);
    EXPECT_FALSE(readerAfterCompletion);
    EXPECT_TRUE(IsFifo(fifo));
}

TEST_F(GuiTest, TheTranslationCommandsEachRunFromTheirOwnKey) {
    const std::string demo = WriteDemo();
    Run({demo}, [&](CKELDlg& main, gui::DialogWindow& window) {
        struct Case {
            Qt::Key key;
            std::string caption;
        };
        for (const Case& c : {Case{Qt::Key_T, "Select the folder for the translation files ..."},
                              Case{Qt::Key_R, "Select the translated files to import ..."}}) {
            // This value stays if the key opens no dialog, and the comparison below then fails
            // with a readable text.
            std::string caption = "none";
            OnNextModal([&](QWidget* w) {
                caption = Std(w->windowTitle());
                qobject_cast<QDialog*>(w)->reject();
            });
            QMenu* tools = OpenMenu(main, window, res::ID_EXPLODE_FLASH);
            ASSERT_NE(tools, nullptr);
            QMenu* text = PopupHolding(main, window, res::ID_TEXT_IMPORT_PO);
            ASSERT_NE(text, nullptr);
            // The submenu is opened directly at the right edge of its parent menu, so that the key
            // goes to this menu and not to the one above it.
            text->popup(tools->mapToGlobal(QPoint(tools->width(), 0)));
            QTest::qWait(10);
            // In an open menu a plain letter triggers the item with that mnemonic. If two items
            // shared the letter, Qt would merely move the highlight, no dialog would open, and
            // caption would stay "none".
            QTest::keyClick(text, c.key);
            Settle(50);
            CloseMenus(window);
            EXPECT_EQ(caption, c.caption);
        }
        ClickExit(main, window);
    });
}

// The space before each row's text in the first cell, as the list's delegate
// lays the cell out.
int TextIndent(QTreeWidget* tree, int row) {
    // The option carries the tree's own font and icon size, because the result is the delegate's
    // width less the text's width in that same font. A hint of 120 for a text 90 wide leaves 30
    // for the icon and margins. A row without an icon would come out smaller unless room is kept
    // for it.
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.font = tree->font();
    option.decorationSize = tree->iconSize();
    option.features = QStyleOptionViewItem::None;
    const QModelIndex index = tree->model()->index(row, 0);
    const QSize hint = tree->itemDelegateForIndex(index)->sizeHint(option, index);
    return hint.width() - QFontMetrics(tree->font()).horizontalAdvance(index.data().toString());
}

TEST_F(GuiTest, TheWarningMarkKeepsTheRowTextsInLine) {
    CkelNokiaFlash doc;
    ASSERT_TRUE(BuildDemoImage(doc));
    CkelNokiaFlash_Chunk* chunk = doc.FindChunk("TEXT");
    const uint8_t changed = 'm';
    // Writes to the TEXT chunk's segment directly after the image is built, so that the saved file
    // gives the list a row with a warning mark.
    chunk->GetSegment().Write(&changed, 40, 1);
    const std::string path = dir.File("stale.fls");
    ASSERT_TRUE(doc.OnSaveDocument(path));
    Run({path}, [&](CKELDlg& main, gui::DialogWindow& window) {
        QTreeWidget* list = Control<QTreeWidget>(window, res::IDC_CHUNKS);
        ASSERT_NE(list, nullptr);
        int marked = 0;
        std::vector<int> indents;
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            marked += list->topLevelItem(r)->icon(0).isNull() ? 0 : 1;
            indents.push_back(TextIndent(list, r));
        }
        // Without a marked row the comparison below would prove nothing about the mark.
        EXPECT_GE(marked, 1);
        // Within a pixel: the text widths are rounded.
        for (int indent : indents)
            EXPECT_LE(std::abs(indent - indents[0]), 1) << ::testing::PrintToString(indents);
        SaveScreenshot(window, "main_window_stale_aligned.png");
        ClickExit(main, window);
    });
}

} // namespace
} // namespace gui_test

namespace gui_test {
namespace {

// The folder form of the file dialog takes the name of a folder that is not
// there yet, inside one that is, for the command to offer to make it.
TEST(FileDialogTest, TheFolderFormTakesTheNameOfANewFolder) {
    test::TempDir dir;
    gui::QtPorts ports(false);
    // Just the path is formed here. The folder is not made, while its parent, the temporary
    // folder, exists.
    const std::string fresh = dir.File("po-new");
    WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(gui::PathToQt(fresh));
        QTest::keyClick(name, Qt::Key_Return);
        // A dialog still visible after Return has refused the name. Rejecting it lets
        // RunFileDialog return, so the test fails with this message and does not hang.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the folder dialog refused the new folder's name";
            dialog->reject();
        }
    });
    frame::FileDialogRequest request;
    request.open = false;
    // kPathMustExist is set on purpose: even with it, a new name inside an existing folder has to
    // be accepted.
    request.flags = frame::kChooseFolder | frame::kPathMustExist;
    std::vector<std::string> paths;
    EXPECT_TRUE(ports.RunFileDialog(request, paths));
    EXPECT_EQ(paths, std::vector<std::string>{fresh});
    EXPECT_FALSE(test::Exists(fresh)); // the command makes it, once the user agrees
}

} // namespace
} // namespace gui_test

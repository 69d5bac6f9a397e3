// The settings file of the desktop program and the recent-file list kept in
// it: values byte for byte in the form Qt reads, special files at its place
// refused without blocking, and the list written whole in one step.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/stream.h"
#include "frame/ids.h"
#include "frame/recent_files.h"
#include "frame/settings_file.h"
#include "support/test_files.h"

namespace {

// The spaces are part of the name; in the file the section header spells them as %20.
constexpr char kSection[] = "Recent File List";

// A store that records what it was told about its file.
class RecordingStore : public frame::IniSettingsStore {
public:
    using IniSettingsStore::IniSettingsStore;
    std::vector<std::string> reports;

protected:
    void ReportProblem(const base::Result& problem, bool reading) override {
        reports.push_back((reading ? "read: " : "write: ") + problem.Cause());
    }
};

// The keys File1 to File8 match the "File%d" pattern of the recent-file list. With stem "new" the
// third pair is File3 and /images/new3, so the stem tells later which write a list came from.
frame::SettingsValues EightEntries(const std::string& stem) {
    frame::SettingsValues values;
    for (int i = 1; i <= 8; ++i)
        values.emplace_back("File" + std::to_string(i), "/images/" + stem + std::to_string(i));
    return values;
}

TEST(IniSettingsStoreTest, ValuesComeBackByteForByteThroughTheFile) {
    // Some literals are split so that the compiler does not read too much into an escape:
    // "\x01abc" would be one hex escape, and "\0" followed by 1 one octal escape. The string with
    // the NUL needs its length of 5, or it would end after "nul".
    const std::vector<std::string> values = {
        "/tmp/a.fls",
        "",
        " leading and trailing ",
        "a,b;c=d",
        "quote\" back\\slash",
        "tab\tline\nreturn\r",
        std::string("nul\0"
                    "1",
                    5),
        "\x01"
        "abc", // a hex digit after an escape
        "@at",
        "@@twice",
        "@ByteArray(not bytes)",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb1", // UTF-8
        "/h/caf\xe9.fls",                            // Latin-1: no UTF-8
        "\xff\xfe\x80",
        "\xe9"
        "a1",           // hex digits after an escaped byte
        "\xed\xa0\x80", // an encoded surrogate is no UTF-8
        "\xc0\xaf",     // nor is an overlong form
    };
    test::TempDir dir;
    frame::SettingsValues all;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& value = values[i];
        // The file holds one value per line, so an escaped value with a raw line break would be
        // cut off when read back.
        const std::string text = frame::IniSettingsStore::EscapeValue(value);
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(frame::IniSettingsStore::UnescapeValue(text), value) << text;
        all.emplace_back("Key" + std::to_string(i), value);
    }
    {
        frame::IniSettingsStore store(dir.File("k.ini"));
        store.WriteSection("A section/with slash", all);
    }
    // A second store has no memory of the values written above, so what it returns must have come
    // from the file.
    frame::IniSettingsStore again(dir.File("k.ini"));
    for (const auto& [key, value] : all)
        EXPECT_EQ(again.GetString("A section/with slash", key, "none"), value) << key;
    EXPECT_EQ(again.GetString("A section/with slash", "missing", "none"), "none");
    EXPECT_EQ(again.GetString("Other", "Key0", "none"), "none");
}

TEST(IniSettingsStoreTest, ReadsTheFormsQtWrites) {
    test::TempDir dir;
    // LF and CRLF endings are mixed on purpose. In File2 the escape inside @ByteArray is the
    // single byte E9, while in File6 \x20e9 is one character, U+20E9, which comes back as the
    // UTF-8 bytes E2 83 A9. Quoted and bare parts of a value are joined, blanks outside quotes are
    // trimmed, and of two equal keys the later one wins.
    test::WriteText(dir.File("k.ini"), "; a comment\n"
                                       "[General]\n"
                                       "size=@Size(10 20)\n"
                                       "\n"
                                       "[Recent%20File%20List]\r\n"
                                       "File1=\"/a,b.fls\"\r\n"
                                       "File2=@ByteArray(/h/caf\\xe9.fls)\n"
                                       "File3 = /plain/path.fls  \n"
                                       "File4=@@at\n"
                                       "File5=caf\xc3\xa9\n"
                                       "File6=\\x20e9\\t\"quoted \\\"part\\\" \"\n"
                                       "File7=old\n"
                                       "File7=new\n");
    frame::IniSettingsStore store(dir.File("k.ini"));
    EXPECT_EQ(store.GetString("General", "size"), "@Size(10 20)");
    EXPECT_EQ(store.GetString(kSection, "File1"), "/a,b.fls");
    EXPECT_EQ(store.GetString(kSection, "File2"), "/h/caf\xe9.fls");
    EXPECT_EQ(store.GetString(kSection, "File3"), "/plain/path.fls");
    EXPECT_EQ(store.GetString(kSection, "File4"), "@at");
    EXPECT_EQ(store.GetString(kSection, "File5"), "caf\xc3\xa9");
    EXPECT_EQ(store.GetString(kSection, "File6"), "\xe2\x83\xa9\tquoted \"part\" ");
    EXPECT_EQ(store.GetString(kSection, "File7"), "new");
}

TEST(IniSettingsStoreTest, ASectionIsWrittenInOneStepAndTheRestStaysAsItWas) {
    test::TempDir dir;
    const std::string path = dir.File("config/kelmanager/kelmanager.ini");
    // The new list has no File9, so this entry shows that the section is replaced and not merged.
    // The sections around it hold a comment and an escaped value that must survive unchanged.
    const std::string before = "[Window]\n"
                               "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n"
                               "; kept as it was\n"
                               "\n"
                               "[Recent%20File%20List]\n"
                               "File1=/old/1\n"
                               "File9=/old/9\n"
                               "\n"
                               "[Last]\n"
                               "x=1\n";
    // The folder does not exist yet: the first write makes it.
    {
        RecordingStore store(path);
        store.WriteSection("Window", {{"geometry", "first"}});
        EXPECT_EQ(store.reports, std::vector<std::string>{});
        EXPECT_EQ(test::ReadText(path), "[Window]\ngeometry=first\n");
    }
    test::WriteText(path, before);

    int streams = 0;
    // The wrapper sees the streams as they are opened and passes them on unchanged. It refers to
    // the local counter, so the previous wrapper has to be back in place before this test ends.
    base::StreamWrapper previous =
        base::SetStreamWrapper([&streams](std::unique_ptr<base::Stream> stream) {
            ++streams;
            return stream;
        });
    RecordingStore store(path);
    EXPECT_EQ(store.GetString(kSection, "File9"), "/old/9"); // the one read
    store.WriteSection(kSection, EightEntries("new"));
    base::SetStreamWrapper(previous);
    // GetString and WriteSection share one read. A second read here would mean that the store
    // loads the file again before it writes.
    EXPECT_EQ(streams, 2); // the file read once, and written once
    EXPECT_EQ(store.reports, std::vector<std::string>{});

    const std::string expected = "[Window]\n"
                                 "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n"
                                 "; kept as it was\n"
                                 "\n"
                                 "[Recent%20File%20List]\n"
                                 "File1=/images/new1\nFile2=/images/new2\nFile3=/images/new3\n"
                                 "File4=/images/new4\nFile5=/images/new5\nFile6=/images/new6\n"
                                 "File7=/images/new7\nFile8=/images/new8\n"
                                 "\n"
                                 "[Last]\n"
                                 "x=1\n";
    EXPECT_EQ(test::ReadText(path), expected);
    // Nothing beside the file: no lock file, no work file.
    EXPECT_EQ(test::FolderEntries(dir.File("config/kelmanager")),
              std::vector<std::string>{"kelmanager.ini"});

    // An empty list takes the section out.
    store.WriteSection(kSection, {});
    // The header goes together with its keys, so no empty section is left behind.
    EXPECT_EQ(test::ReadText(path).find("Recent"), std::string::npos);
    EXPECT_NE(test::ReadText(path).find("[Last]\nx=1\n"), std::string::npos);
}

TEST(IniSettingsStoreTest, ASpecialFileAtItsPlaceIsNeitherWaitedForNorReplaced) {
    KEL_SKIP_IN_BROWSER("no FIFOs in the file system");
    test::TempDir dir;
    ASSERT_EQ(test::MakeFifo(dir.File("fifo"), 0600), 0);
    ASSERT_EQ(test::MakeDir(dir.File("folder"), 0700), 0);
    ASSERT_EQ(test::MakeSymlink(dir.File("fifo"), dir.File("link-to-fifo")), 0);
    ASSERT_EQ(test::MakeSymlink("/dev/null", dir.File("link-to-device")), 0);
    test::WriteText(dir.File("file"), "x");
    // cause is the expected text of the report. For the links it names what the link leads to, not
    // the link. It is empty for "file/below", a path under a regular file, where it is enough that
    // a read problem is reported.
    struct Case {
        std::string name;
        std::string cause;
    };
    for (const Case& c : std::vector<Case>{{"fifo", "is a FIFO"},
                                           {"folder", "is a folder"},
                                           {"link-to-fifo", "is a FIFO"},
                                           {"link-to-device", "is a device"},
                                           {"file/below", ""}}) {
        RecordingStore store(dir.File(c.name));
        // A FIFO would block here if it were opened for reading as a file.
        EXPECT_EQ(store.GetString(kSection, "File1", "none"), "none") << c.name;
        store.WriteSection(kSection, EightEntries("x"));
        // The store still works from memory when its file cannot be used: the value just written
        // comes back. The write adds no second report, so the one from the first read remains
        // alone.
        EXPECT_EQ(store.GetString(kSection, "File1", "none"), "/images/x1") << c.name;
        ASSERT_EQ(store.reports.size(), 1u) << c.name;
        EXPECT_EQ(store.reports[0].rfind("read: ", 0), 0u) << store.reports[0];
        if (!c.cause.empty()) {
            EXPECT_EQ(store.reports[0], "read: " + c.cause) << c.name;
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(test::FolderEntries(dir.File("folder")), std::vector<std::string>{});
    EXPECT_EQ(test::ReadText(dir.File("file")), "x");
    // The same five names and no work file: the refused writes left nothing behind.
    EXPECT_EQ(
        test::FolderEntries(dir.Path()),
        (std::vector<std::string>{"fifo", "file", "folder", "link-to-device", "link-to-fifo"}));
}

TEST(IniSettingsStoreTest, AFailedWriteIsSaidOnceAndLeavesTheFile) {
    test::TempDir dir;
    const std::string before = "[Recent%20File%20List]\nFile1=/old\n";
    test::WriteText(dir.File("k.ini"), before);
    RecordingStore store(dir.File("k.ini"));
    EXPECT_EQ(store.GetString(kSection, "File1"), "/old");
    {
        test::FaultInjector full(1);
        store.WriteSection(kSection, EightEntries("x"));
        // Without this check the test could pass although the fault never struck.
        EXPECT_TRUE(full.Fired());
    }
    // The injector is gone by now, so this write could succeed. The store still leaves the file
    // alone and reports nothing more: after one failed write it does not try again.
    store.WriteSection(kSection, EightEntries("y"));
    EXPECT_EQ(store.reports, std::vector<std::string>{"write: disk full"});
    EXPECT_EQ(test::ReadText(dir.File("k.ini")), before);
    EXPECT_EQ(test::FolderEntries(dir.Path()), std::vector<std::string>{"k.ini"});
}

// A writer killed at a random moment of its write leaves the whole old list
// or the whole new one.
TEST(IniSettingsStoreTest, AKillDuringTheWriteLeavesTheOldListOrTheNew) {
    KEL_SKIP_IN_BROWSER("no fork: no writer can be killed midway");
    test::TempDir dir;
    const std::string path = dir.File("k.ini");
    // Other settings large enough that the write takes a while.
    std::string big = "[Big]\n";
    // The loop ends by size, at 16 MiB, and not by a number of keys.
    for (int i = 0; big.size() < (16u << 20); ++i)
        big += "key" + std::to_string(i) + "=" + std::string(100, 'v') + "\n";
    auto written = [&] {
        frame::IniSettingsStore store(path);
        store.WriteSection(kSection, EightEntries("old"));
    };
    test::WriteText(path, big);
    written();
    const std::string old = test::ReadText(path);

    auto rewrite = [&] {
        frame::IniSettingsStore store(path);
        store.WriteSection(kSection, EightEntries("new"));
    };
    // How long the writing process takes here, to spread the kills over it.
    auto child = [&] {
        const pid_t pid = ::fork();
        // The child leaves through _exit, which skips exit handlers and the flushing of output
        // buffers copied from the parent. A failed fork returns -1, which the callers check,
        // because ASSERT macros cannot be used in a function that returns a value.
        if (pid == 0) {
            rewrite();
            ::_exit(0);
        }
        return pid;
    };
    const auto start = std::chrono::steady_clock::now();
    const pid_t timed = child();
    ASSERT_GE(timed, 0);
    ASSERT_EQ(::waitpid(timed, nullptr, 0), timed);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // The timed child ran to its end and left the new list, so the old file has to be put back
    // before the first round.
    test::WriteText(path, old);

    std::mt19937 random(12345);
    int olds = 0;
    int news = 0;
    for (int round = 0; round < 6; ++round) {
        const pid_t pid = child();
        // This check has to stand before the kill: a pid of -1 would send SIGKILL to all processes
        // this user may signal.
        ASSERT_GE(pid, 0);
        // The delay runs from a quarter of the measured time to five quarters. With a span of
        // 200000 us that is 50000 to 250000, so a kill can fall before, during or after the write.
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<long long>(span / 4, span + span / 4)(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // The file is read after the child is gone, since a signal may take effect a moment after
        // kill returns.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        frame::IniSettingsStore store(path);
        frame::RecentFileList list(frame::kIdFileMru1, kSection, "File%d", 8);
        list.ReadList(store);
        ASSERT_EQ(list.GetCount(), 8) << "round " << round;
        const std::string first = list[0];
        EXPECT_TRUE(first == "/images/old1" || first == "/images/new1") << first;
        // The first path without its last digit gives the stem for the others: /images/new1
        // requires /images/new3 at index 2. A list mixed from old and new entries fails here.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(list[i], first.substr(0, first.size() - 1) + std::to_string(i + 1));
        (first == "/images/old1" ? olds : news)++;
        test::WriteText(path, old);
    }
    std::printf("6 kills over %lld us: %d old lists, %d new, 0 lost\n",
                static_cast<long long>(span), olds, news);
}

TEST(RecentFileListTest, KeepsExactBytesAndRefusesPathsNoFileCanHave) {
    test::TempDir dir;
    const std::string latin1 = "/h/caf\xe9.fls";
    // PATH_MAX counts the closing NUL, so a usable path has at most PATH_MAX - 1 bytes. The slash
    // and PATH_MAX - 2 letters reach just that, and tooLong has one byte more.
    const std::string longest = "/" + std::string(PATH_MAX - 2, 'a');
    const std::string tooLong = "/" + std::string(PATH_MAX - 1, 'a');
    frame::RecentFileList list(frame::kIdFileMru1, kSection, "File%d", 8);
    list.Add(tooLong);
    list.Add(longest);
    list.Add(latin1);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{latin1, longest}));
    {
        frame::IniSettingsStore store(dir.File("k.ini"));
        list.WriteList(store);
    }
    // A list as another program may have left it: entries too long are left out.
    {
        frame::IniSettingsStore store(dir.File("k.ini"));
        // The keys File1 and File2 hold the two good paths from above. Reading must not stop at
        // the bad entries 3 and 4, so /after from File5 moves up to third place.
        store.WriteString(kSection, "File3", tooLong);
        store.WriteString(kSection, "File4", std::string(10 << 20, 'x'));
        store.WriteString(kSection, "File5", "/after");
    }
    frame::IniSettingsStore store(dir.File("k.ini"));
    frame::RecentFileList read(frame::kIdFileMru1, kSection, "File%d", 8);
    read.ReadList(store);
    EXPECT_EQ(read.Entries(), (std::vector<std::string>{latin1, longest, "/after"}));
}

} // namespace

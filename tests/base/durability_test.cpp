// What the write policy makes durable, and in which order: a recording layer
// under its file calls (the bytes through a stream wrapper, the flushes,
// links, renames and removals through the recorder) and a model of a crash
// that loses every write not flushed yet. After a crash at any step the
// target is the old file or the new one; after the call has returned it is
// the new one. The policy runs over this platform's primitives and, on POSIX,
// also over a stand-in of the Windows half's (no unnamed work file, no
// exchange, a replace in place of the exchange, no early writeback), so that
// the one sequence is checked whichever half runs beneath; under Wine the
// Windows half's own primitives run. A flush left out is caught.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include "base/path.h"
#include "base/write_policy.h"
#include "base/write_policy_primitives.h"
#include "support/test_files.h"

namespace {

struct Event {
    enum class Kind { write, syncFile, syncFolder, link, rename, unlink } kind;
    std::string path;
    std::string to;
    uint64_t offset = 0;
    std::string bytes;
};

// Hands every stream's writes to the log; with dropFlush, a flush that is
// planted away (the stream's bytes never reach the disk through it).
class RecordingStream : public base::Stream {
public:
    RecordingStream(std::unique_ptr<base::Stream> inner, std::vector<Event>& log, bool dropFlush)
        : inner_(std::move(inner)), log_(log), dropFlush_(dropFlush) {
        path_ = inner_->GetFilePath();
    }
    uint64_t Seek(int64_t offset, base::SeekFrom from) override {
        return inner_->Seek(offset, from);
    }
    uint64_t GetPosition() const override { return inner_->GetPosition(); }
    uint64_t GetLength() const override { return inner_->GetLength(); }
    void SetLength(uint64_t length) override { inner_->SetLength(length); }
    size_t Read(void* buffer, size_t count) override { return inner_->Read(buffer, count); }
    void Write(const void* buffer, size_t count) override {
        const uint64_t at = inner_->GetPosition();
        inner_->Write(buffer, count);
        log_.push_back({Event::Kind::write,
                        path_,
                        {},
                        at,
                        std::string(static_cast<const char*>(buffer), count)});
    }
    void Flush() override {
        if (!dropFlush_)
            inner_->Flush();
    }
    void Close() override { inner_->Close(); }
    void Abort() override { inner_->Abort(); }
    int GetDescriptor() const override { return inner_->GetDescriptor(); }
    const base::FileException* GetLastError() const override { return inner_->GetLastError(); }

private:
    std::unique_ptr<base::Stream> inner_;
    std::vector<Event>& log_;
    bool dropFlush_;
};

// The Windows half's primitives as the protocol meets them, over this
// system's calls: work files are named from the start, in a staging folder;
// nothing is exchanged, an existing target is replaced (ReplaceFileW) after
// the last check; nothing starts a writeback early, staged files are opened
// for writing to be flushed (FlushFileBuffers needs that), and a move that
// another program's handle refuses is tried again.
class WindowsShapedPrimitives : public base::platform::WritePrimitives {
public:
    using Native = base::platform::Native;
    using Error = base::platform::Error;
    base::platform::WritePrimitives& real = base::platform::NativePrimitives();

    bool MakesUnnamedFiles() const override { return false; }
    int BusyMoveRetries() const override { return 40; }
    char Separator() const override { return real.Separator(); }
    base::DiskFile::Mode FlushMode() const override { return base::DiskFile::Mode::readWrite; }
    base::Result ResolveLinks(const std::string& path, std::string& resolved) override {
        return real.ResolveLinks(path, resolved);
    }
    base::platform::PathStatus Status(const std::string& path, bool followLink) override {
        return real.Status(path, followLink);
    }
    std::string NameRefusal(const std::string& path) override { return real.NameRefusal(path); }
    bool CanCreateIn(const std::string& folder) override { return real.CanCreateIn(folder); }
    Error CreateExclusive(const std::string& path, const std::string* attributesOf,
                          Native& file) override {
        return real.CreateExclusive(path, attributesOf, file);
    }
    Error CreateUnnamed(const std::string&, const std::string*, Native&) override {
        return EOPNOTSUPP;
    }
    Error NameUnnamed(Native, const std::string&, const std::string&) override {
        return EOPNOTSUPP;
    }
    Native Duplicate(Native file) override { return real.Duplicate(file); }
    void Close(Native file) override { real.Close(file); }
    base::FileIdentity IdentityOfOpen(Native file) override { return real.IdentityOfOpen(file); }
    Error WriteWhole(Native file, const char* bytes, size_t count) override {
        return real.WriteWhole(file, bytes, count);
    }
    Error ReadSmall(const std::string& path, size_t max, std::string& bytes,
                    base::FileIdentity& identity) override {
        return real.ReadSmall(path, max, bytes, identity);
    }
    std::unique_ptr<base::Stream> StreamOver(Native file, const std::string& path) override {
        return real.StreamOver(file, path);
    }
    void StartWriteback(base::Stream&) override {}
    void FlushFolder(const std::string& folder) override { real.FlushFolder(folder); }
    Error LockFile(const std::string& path, Native& lock, base::FileIdentity& locked) override {
        return real.LockFile(path, lock, locked);
    }
    Error LockFolder(const std::string& folder, bool exclusive, Native& lock) override {
        return real.LockFolder(folder, exclusive, lock);
    }
    void Unlock(Native lock) override { real.Unlock(lock); }
    base::platform::SystemPath Prepare(const std::string& path) override {
        return real.Prepare(path);
    }
    Error Move(const base::platform::SystemPath& from, const base::platform::SystemPath& to,
               base::platform::Replace replace, bool targetExists, const base::FileIdentity& locked,
               bool& changed) override {
        using R = base::platform::Replace;
        return real.Move(from, to, replace == R::lockedOne ? R::any : replace, targetExists, locked,
                         changed);
    }
    Error Remove(const std::string& path) override { return real.Remove(path); }
    Error RemovePrepared(const base::platform::SystemPath& path) override {
        return real.RemovePrepared(path);
    }
    Error RemoveFolder(const std::string& path) override { return real.RemoveFolder(path); }
    Error RemoveFolderPrepared(const base::platform::SystemPath& path) override {
        return real.RemoveFolderPrepared(path);
    }
    Error MakeUniqueFolder(std::string& name) override { return real.MakeUniqueFolder(name); }
    std::vector<std::string> List(const std::string& folder) override { return real.List(folder); }
    int64_t NowNs() override { return real.NowNs(); }
    void RandomBytes(unsigned char* bytes, size_t count) override {
        real.RandomBytes(bytes, count);
    }
};

// The halves the protocol is run over here.
enum class Half { native, windowsShaped };

const char* NameOf(Half half) {
    if (half == Half::native)
        return test::kWindows ? "Windows" : "POSIX";
    return "Windows stand-in";
}

class Recording {
public:
    explicit Recording(Half half, bool dropFlush = false) {
        if (half == Half::windowsShaped)
            previousPrimitives_ = base::platform::SetPrimitivesForTesting(&windowsShaped_);
        previous_ = base::SetStreamWrapper([this, dropFlush](std::unique_ptr<base::Stream> inner) {
            return std::make_unique<RecordingStream>(std::move(inner), events, dropFlush);
        });
        base::SetFileCallRecorderForTesting([this](const base::FileCall& call) {
            using K = base::FileCall::Kind;
            static const std::map<K, Event::Kind> kinds = {{K::syncFile, Event::Kind::syncFile},
                                                           {K::syncFolder, Event::Kind::syncFolder},
                                                           {K::link, Event::Kind::link},
                                                           {K::rename, Event::Kind::rename},
                                                           {K::unlink, Event::Kind::unlink}};
            events.push_back({kinds.at(call.kind), call.path, call.to, 0, {}});
        });
    }
    ~Recording() {
        base::SetStreamWrapper(previous_);
        base::SetFileCallRecorderForTesting(nullptr);
        base::platform::SetPrimitivesForTesting(previousPrimitives_);
    }
    std::vector<Event> events;

private:
    WindowsShapedPrimitives windowsShaped_;
    base::platform::WritePrimitives* previousPrimitives_ = nullptr;
    base::StreamWrapper previous_;
};

// The recorded calls in one line, each file named by its last component.
void PrintCalls(const char* what, Half half, const std::vector<Event>& events) {
    static const char* const kNames[] = {"write", "flush", "flush-folder",
                                         "link",  "move",  "remove"};
    std::string line;
    for (const Event& e : events) {
        if (!line.empty())
            line += ", ";
        line += kNames[static_cast<int>(e.kind)];
        std::string path = e.path;
        while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();
        line += " " + base::FileNameOf(path);
        if (!e.to.empty())
            line += " > " + base::FileNameOf(e.to);
    }
    std::printf("[%s, %s] %s\n", what, NameOf(half), line.c_str());
}

// The disk as a crash after some of the events leaves it: a file's bytes as
// of its last flush, the names as of the last flush of the folder followed by
// any first few of the name changes made since, in their order (a journal
// commits them in order, and may have committed any number of them).
class CrashModel {
public:
    explicit CrashModel(const std::map<std::string, std::string>& existing) {
        for (const auto& [name, bytes] : existing) {
            files_.push_back({bytes, bytes});
            durableNames_[name] = static_cast<int>(files_.size()) - 1;
        }
        names_ = durableNames_;
    }
    void Apply(const Event& e) {
        switch (e.kind) {
        case Event::Kind::write: {
            std::string& bytes = files_[FileOf(e.path)].current;
            if (bytes.size() < e.offset + e.bytes.size())
                bytes.resize(e.offset + e.bytes.size());
            bytes.replace(e.offset, e.bytes.size(), e.bytes);
            break;
        }
        case Event::Kind::syncFile:
            files_[FileOf(e.path)].durable = files_[FileOf(e.path)].current;
            break;
        case Event::Kind::syncFolder:
            for (const Event& op : pending_)
                ApplyName(durableNames_, op);
            pending_.clear();
            break;
        default:
            ApplyName(names_, e);
            pending_.push_back(e);
        }
    }
    // What name holds after a crash now, for each number of the pending name
    // changes the journal committed; "" for no file.
    std::vector<std::map<std::string, std::string>> Crashes() const {
        std::vector<std::map<std::string, std::string>> states;
        for (size_t n = 0; n <= pending_.size(); ++n) {
            std::map<std::string, int> names = durableNames_;
            for (size_t i = 0; i < n; ++i)
                ApplyName(names, pending_[i]);
            std::map<std::string, std::string> state;
            for (const auto& [name, file] : names)
                state[name] = files_[file].durable;
            states.push_back(state);
        }
        return states;
    }

private:
    struct File {
        std::string durable;
        std::string current;
    };
    // A stream's file: the one its path names, else a new one (an unnamed
    // work file, a staged file whose creation the model need not see).
    int FileOf(const std::string& path) {
        if (auto it = streams_.find(path); it != streams_.end())
            return it->second;
        files_.push_back({});
        return streams_[path] = static_cast<int>(files_.size()) - 1;
    }
    void ApplyName(std::map<std::string, int>& names, const Event& e) const {
        auto fileAt = [&](const std::string& path) {
            if (auto it = names.find(path); it != names.end())
                return it->second;
            return streams_.at(path);
        };
        if (e.kind == Event::Kind::link) {
            names[e.to] = streams_.at(e.path);
        } else if (e.kind == Event::Kind::rename) {
            names[e.to] = fileAt(e.path);
            names.erase(e.path);
        } else if (e.kind == Event::Kind::unlink) {
            names.erase(e.path);
        }
    }

    std::vector<File> files_;
    std::map<std::string, int> streams_;
    std::map<std::string, int> durableNames_;
    std::map<std::string, int> names_;
    std::vector<Event> pending_;
};

std::string At(const std::map<std::string, std::string>& state, const std::string& name) {
    auto it = state.find(name);
    return it == state.end() ? std::string() : it->second;
}

base::WriteFunction Writes(const std::string& text) {
    return [text](base::Stream& s) {
        // In two steps, so that the model sees more than one write.
        s.Write(text.data(), text.size() / 2);
        s.Write(text.data() + text.size() / 2, text.size() - text.size() / 2);
        return base::Result();
    };
}

// The first event of kind (at or after from) concerning path or to, or -1.
int Find(const std::vector<Event>& events, Event::Kind kind, size_t from = 0) {
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].kind == kind)
            return static_cast<int>(i);
    return -1;
}

class DurabilityTest : public ::testing::TestWithParam<Half> {};

// The states a crash after each event can leave the target in that are
// neither the old file nor the new one, and those after the call returned
// that are not the new one.
struct Verdict {
    int torn = 0;
    int lostAfterReturn = 0;
};

Verdict ReplayASingleFile(const std::vector<Event>& e, const std::string& target,
                          const std::string& old, const std::string& fresh) {
    Verdict verdict;
    CrashModel model(std::map<std::string, std::string>{{target, old}});
    for (size_t i = 0; i <= e.size(); ++i) {
        for (const auto& state : model.Crashes()) {
            const std::string now = At(state, target);
            verdict.torn += now != old && now != fresh;
            verdict.lostAfterReturn += i == e.size() && now != fresh;
        }
        if (i < e.size())
            model.Apply(e[i]);
    }
    return verdict;
}

TEST_P(DurabilityTest, ASingleFileIsTheOldOrTheNewAfterACrashAtEveryStep) {
    test::TempDir dir;
    const std::string target = base::ResolveLinks(dir.File("phone.fls"));
    const std::string old = "the old image", fresh = "the complete new image";
    for (bool inPlace : {false, true}) {
        test::WriteText(target, old);
        base::WriteGuard guard;
        if (inPlace)
            guard.expected = base::IdentityOf(target);
        Recording recording(GetParam());
        ASSERT_TRUE(base::ReplaceFile(target, Writes(fresh), guard));
        const std::vector<Event>& e = recording.events;
        PrintCalls(inPlace ? "save in place" : "replace", GetParam(), e);
        EXPECT_EQ(dir.List(), std::vector<std::string>{"phone.fls"});

        // The order: the data, the work file's flush, its name, the folder's flush.
        const int lastWrite = Find(e, Event::Kind::syncFile) - 1;
        ASSERT_GE(lastWrite, 0);
        EXPECT_EQ(e[lastWrite].kind, Event::Kind::write);
        const int sync = Find(e, Event::Kind::syncFile);
        const int rename = Find(e, Event::Kind::rename);
        const int folderSync = Find(e, Event::Kind::syncFolder);
        ASSERT_GE(rename, 0);
        EXPECT_LT(sync, rename);
        EXPECT_LT(rename, folderSync);
        EXPECT_EQ(e[rename].to, target);
        EXPECT_EQ(e[sync].path, e[0].path);

        const Verdict verdict = ReplayASingleFile(e, target, old, fresh);
        EXPECT_EQ(verdict.torn, 0);
        EXPECT_EQ(verdict.lostAfterReturn, 0);
    }
}

// The model sees a flush that is left out: the work file is moved in place
// with bytes that a crash loses.
TEST_P(DurabilityTest, AFlushLeftOutIsCaught) {
    test::TempDir dir;
    const std::string target = base::ResolveLinks(dir.File("phone.fls"));
    const std::string old = "the old image", fresh = "the complete new image";
    test::WriteText(target, old);
    Recording recording(GetParam(), true);
    ASSERT_TRUE(base::ReplaceFile(target, Writes(fresh)));
    EXPECT_GT(ReplayASingleFile(recording.events, target, old, fresh).torn, 0);
}

TEST_P(DurabilityTest, ASetIsTheOldOrTheNewAfterACrashAtEveryStep) {
    test::TempDir dir;
    const std::string folder = base::FolderOf(base::ResolveLinks(dir.File("p.MCU")));
    const std::vector<std::string> parts = {folder + "p.MCU", folder + "p.KEL", folder + "p.CRC"};
    const std::string description = folder + "p.Exploded";
    std::map<std::string, std::string> existing;
    for (const std::string& part : parts)
        test::WriteText(part, existing[part] = "old " + base::FileNameOf(part));
    test::WriteText(description, existing[description] = "old description");
    Recording recording(GetParam());
    {
        base::FileSet set;
        for (const std::string& part : parts)
            ASSERT_TRUE(set.Add(part, Writes("new " + base::FileNameOf(part))));
        ASSERT_TRUE(set.Add(description, Writes("new description"), true));
        ASSERT_TRUE(set.Commit());
    }
    const std::vector<Event>& e = recording.events;
    PrintCalls("set", GetParam(), e);
    // Every staged file is flushed before the first name changes; the
    // description comes last, and the folder is flushed after it.
    const int firstNameChange = Find(e, Event::Kind::unlink);
    ASSERT_GE(firstNameChange, 0);
    int syncs = 0;
    for (int i = 0; i < firstNameChange; ++i)
        syncs += e[i].kind == Event::Kind::syncFile;
    EXPECT_EQ(syncs, 4);
    int lastRename = -1;
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].kind == Event::Kind::rename)
            lastRename = static_cast<int>(i);
    ASSERT_GE(lastRename, 0);
    EXPECT_EQ(e[lastRename].to, description);
    EXPECT_GT(Find(e, Event::Kind::syncFolder, lastRename), lastRename);

    CrashModel model(existing);
    for (size_t i = 0; i <= e.size(); ++i) {
        for (const auto& state : model.Crashes()) {
            const std::string described = At(state, description);
            for (const std::string& part : parts) {
                const std::string name = base::FileNameOf(part);
                const std::string now = At(state, part);
                // Whatever the state of the parts, a description names a whole set.
                if (described == "old description")
                    EXPECT_EQ(now, "old " + name) << "after event " << i;
                else if (described == "new description")
                    EXPECT_EQ(now, "new " + name) << "after event " << i;
                else
                    EXPECT_TRUE(described.empty() && (now == "old " + name || now == "new " + name))
                        << "after event " << i << ": '" << described << "', '" << now << "'";
                if (i == e.size()) {
                    EXPECT_EQ(now, "new " + name) << "after the call returned";
                }
            }
            if (i == e.size()) {
                EXPECT_EQ(described, "new description") << "after the call returned";
            }
        }
        if (i < e.size())
            model.Apply(e[i]);
    }
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Halves, DurabilityTest, ::testing::Values(Half::native),
                         [](const auto&) { return std::string("Windows"); });
#else
INSTANTIATE_TEST_SUITE_P(Halves, DurabilityTest,
                         ::testing::Values(Half::native, Half::windowsShaped),
                         [](const auto& info) {
                             return std::string(info.param == Half::native ? "Posix"
                                                                           : "WindowsStandIn");
                         });
#endif

} // namespace

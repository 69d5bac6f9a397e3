// Every document operation with its n-th allocation failing, for each n in
// turn: the operation ends as a failure whose cause is "Out of memory.", the
// image and every file are as they were, and nothing is left behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <sys/stat.h>

#include "app/demo_image.h"
#include "app/operations.h"
#include "app/resources.h"
#include "base/path.h"
#include "chunks/csv_file.h"
#include "chunks/po_file.h"
#include "chunks/text_check.h"
#include "chunks/text_files.h"
#include "image/flash.h"
#include "support/large_texts.h"
#include "support/test_files.h"

namespace {

// The allocation that fails, counted from 1 while armed; 0 when disarmed.
int g_failAt = 0;
int g_count = 0;
bool g_fired = false;
// Allocations made since the last reset, for the codecs' counts.
size_t g_allocations = 0;

[[maybe_unused]] void* Allocate(std::size_t size) {
    ++g_allocations;
    if (g_failAt > 0 && ++g_count == g_failAt) {
        g_fired = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

// The sanitizers bring allocators of their own, and their builds take minutes
// over the thousand operations this test runs: it runs in the normal build.
#if !defined(__SANITIZE_ADDRESS__)

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#endif

namespace {

using test::Bytes;

Bytes ImageBytes(const CkelNokiaFlash& doc) {
    base::MemFile out;
    EXPECT_TRUE(doc.WriteImage(out));
    return Bytes(out.Data(), out.Data() + out.GetLength());
}

// The names and bytes of every file in the folder and in its folders.
std::map<std::string, Bytes> Folder(const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : test::FolderEntries(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            files[name + "/"] = {};
            for (auto& [inner, bytes] : Folder(path))
                files[name + "/" + inner] = std::move(bytes);
        } else {
            files[name] = test::ReadFile(path);
        }
    }
    return files;
}

// Names first, then bytes, so that a failure says which file changed.
void ExpectSameFiles(const std::map<std::string, Bytes>& now,
                     const std::map<std::string, Bytes>& before, int n) {
    std::vector<std::string> namesNow, namesBefore;
    for (const auto& [name, bytes] : now)
        namesNow.push_back(name);
    for (const auto& [name, bytes] : before)
        namesBefore.push_back(name);
    EXPECT_EQ(namesNow, namesBefore) << n;
    for (const auto& [name, bytes] : before) {
        if (now.count(name)) {
            EXPECT_TRUE(now.at(name) == bytes) << name << " changed at " << n;
        }
    }
}

// The text codecs over a TEXT chunk of a phone's size allocate about once a
// string (the strings themselves), never once a character: under one
// allocation per 8 bytes of what they read or write. The counts are printed.
TEST(AllocationTest, TheTextCodecsAllocateAboutOnceAString) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the normal build";
#endif
    test::TempDir dir;
    const std::vector<TextLanguage> languages = test::LargeTextLanguages();
    std::vector<std::string> po;
    for (size_t l = 0; l < languages.size(); ++l)
        po.push_back(MakePoText(languages, l, 0, {"big.fls", "2027-01-01 00:00+0000"}));
    const std::string csv = MakeCsvText(languages);
    std::string strings, pck;
    MakeTextFiles(languages, strings, pck);
    test::WriteText(dir.File("t.txt"), strings);
    test::WriteText(dir.File("t.pck"), pck);
    size_t poBytes = 0;
    for (const std::string& text : po)
        poBytes += text.size();

    struct Measure {
        const char* name;
        size_t bytes;
        std::function<void()> run;
    };
    const std::vector<Measure> measures = {
        {"MakePoText", poBytes,
         [&] {
             for (size_t l = 0; l < languages.size(); ++l)
                 MakePoText(languages, l, 0, {"big.fls", "2027-01-01 00:00+0000"});
         }},
        {"ReadPoFile", poBytes,
         [&] {
             for (const std::string& text : po)
                 EXPECT_TRUE(ReadPoFile(text, languages).errors.empty());
         }},
        {"MakeCsvText", csv.size(), [&] { MakeCsvText(languages); }},
        {"ReadCsvFile", csv.size(),
         [&] { EXPECT_TRUE(ReadCsvFile(csv, languages).errors.empty()); }},
        {"MakeTextFiles", strings.size(),
         [&] {
             std::string s, p;
             MakeTextFiles(languages, s, p);
         }},
        {"ReadTextFiles", strings.size(),
         [&] {
             std::vector<TextLanguage> read;
             EXPECT_TRUE(ReadTextFiles(dir.File("t.txt"), read).Ok());
         }},
        {"CheckTextFiles", strings.size(),
         [&] {
             std::vector<TextFinding> findings;
             EXPECT_TRUE(CheckTextFiles(dir.File("t.txt"), findings).Ok());
         }},
    };
    for (const Measure& m : measures) {
        g_allocations = 0;
        m.run();
        const size_t allocations = g_allocations;
        std::printf("%-15s %8zu allocations for %8zu bytes: %.4f a byte\n", m.name, allocations,
                    m.bytes, static_cast<double>(allocations) / static_cast<double>(m.bytes));
        EXPECT_LT(allocations, m.bytes / 8) << m.name;
    }
}

TEST(AllocationTest, EveryFailingAllocationOfAnOperationIsAFailureThatChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the normal build";
#endif
    test::TempDir dir;
    CkelNokiaFlash doc;
    ASSERT_TRUE(BuildDemoImage(doc));
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("demo.fls")));
    ASSERT_TRUE(doc.OnOpenDocument(dir.File("demo.fls")));
    // The inputs of the imports, written once.
    auto run = [&](int command, const OperationArgs& args) {
        return RunOperation(*FindOperation(command), doc, args);
    };
    ASSERT_TRUE(run(res::ID_TEXT_EXPORT, {{dir.File("in.txt")}}));
    ASSERT_TRUE(run(res::ID_TONE_EXPORT, {{dir.File("in.fls")}}));
    ASSERT_TRUE(run(res::ID_TEXT_EXPORT_PO, {{dir.File("po")}}));
    const std::vector<std::string> tones = base::FindFiles(dir.File("in.*.0*"));
    ASSERT_FALSE(tones.empty());

    const struct {
        int command;
        OperationArgs args;
    } cases[] = {
        {res::ID_EXPLODE_FLASH, {{dir.File("x.fls")}}},
        {res::ID_EXPORT_MCU, {{dir.File("x.mcu")}}},
        {res::ID_EXPORT_KEL, {{dir.File("x.kel")}}},
        {res::ID_TEXT_EXPORT, {{dir.File("x.txt")}}},
        {res::ID_TONE_EXPORT, {{dir.File("x.tone")}}},
        {res::ID_TEXT_EXPORT_PO, {{dir.File("xpo")}}},
        {res::ID_TEXT_IMPORT, {{dir.File("in.txt")}}},
        {res::ID_TEXT_IMPORT_PO, {{dir.File("po/Deut.po"), dir.File("po/Engl.po")}}},
        {res::ID_TONE_IMPORT, {{tones.front()}}},
        {res::ID_TONE_ADD, {tones}},
        {res::ID_UPDATE_ALL_CRCS, {}},
        {res::ID_REMOVE_MCU, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FindOperation(c.command)->cli.name);
        const Bytes image = ImageBytes(doc);
        const auto files = Folder(dir.Path());
        // Every allocation of the first 64, then a sample that thins out
        // as the count grows, so that long operations stay quick to try.
        int points = 0;
        for (int n = 1;; n += n <= 64 ? 1 : n / 32) {
            g_count = 0;
            g_fired = false;
            g_failAt = n;
            base::Result r = run(c.command, c.args);
            g_failAt = 0;
            // A failure after the files are in place (tidying up what killed
            // writers left) may be swallowed: the operation is done then.
            if (!g_fired || r) {
                EXPECT_TRUE(r) << r.Cause();
                break;
            }
            ++points;
            EXPECT_FALSE(r) << n;
            EXPECT_EQ(r.Cause(), "Out of memory.") << n;
            EXPECT_EQ(ImageBytes(doc), image) << n;
            ExpectSameFiles(Folder(dir.Path()), files, n);
            if (HasFailure())
                break;
        }
        std::printf("allocation points of %s: %d\n", FindOperation(c.command)->cli.name, points);
        // Put the image back as it was for the next operation.
        ASSERT_TRUE(doc.OnOpenDocument(dir.File("demo.fls")));
    }
}

// The failure names the file the user named: the image an open reads, the
// first file or folder an operation was given.
TEST(AllocationTest, AFailingAllocationIsSaidOfTheFileNamed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the normal build";
#endif
    test::TempDir dir;
    CkelNokiaFlash doc;
    ASSERT_TRUE(BuildDemoImage(doc));
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("demo.fls")));
    const std::string named = dir.File("demo.fls");
    const OperationArgs po{{dir.File("po")}};
    const OperationArgs text{{dir.File("t.txt")}};
    const DocumentOperation& exportPo = *FindOperation(res::ID_TEXT_EXPORT_PO);
    const DocumentOperation& exportText = *FindOperation(res::ID_TEXT_EXPORT);
    const struct {
        const char* what;
        std::function<base::Result()> run;
        std::string path;
    } cases[] = {
        {"open", [&] { return doc.OpenImage(named, false); }, named},
        {"export-po", [&] { return RunOperation(exportPo, doc, po); }, po.paths.front()},
        {"export-text", [&] { return RunOperation(exportText, doc, text); }, text.paths.front()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int n = 1; n < 40; ++n) {
            ASSERT_TRUE(doc.OpenImage(named, false));
            g_count = 0;
            g_fired = false;
            g_failAt = n;
            base::Result r = c.run();
            g_failAt = 0;
            if (!g_fired)
                break;
            EXPECT_EQ(r.Cause(), "Out of memory.") << n;
            EXPECT_EQ(r.Path(), c.path) << n;
        }
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"demo.fls"});
}

} // namespace

// kelman as a process: stdout, stderr and exit status of every command on
// fixture images, and what is left on disk afterwards.

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "app/details_table.h"
#include "base/text.h"
#include "cli/run_kelman.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::KelmanResult;

// The names of the kinds with a details table, joined as "A, B or C", or
// with another separator and no "or".
std::string KindNames(const std::string& separator, const std::string& last) {
    const std::vector<std::string> names = DetailsChunkNames();
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? last : separator) + names[i];
    return text;
}

// Reads the last four bytes of the image as a big-endian number, which is where the image checksum
// is stored. The image must hold at least four bytes, or the pointer would lie before its start.
uint32_t TailChecksum(const Bytes& image) {
    return base::ReadU32BE(image.data() + image.size() - 4);
}
// The checksum of a chunk sits in its first four bytes, so this reads what the chunk claims rather
// than computing anything. It gives the right value for `abcd`, while for `badChunk` it would give
// 0x1234.
uint32_t StoredChunkChecksum(const Bytes& chunk) {
    return base::ReadU32BE(chunk.data());
}

// Holds a sandbox folder with known images and the bytes each one was written with. googletest
// builds a new object for each TEST_F, so a test may overwrite its images without disturbing
// another test.
class KelmanTest : public ::testing::Test {
protected:
    // Writes images that share one header and one ABCD chunk and differ in what verify has to say
    // about them: all right, no MCU part, wrong image checksum, wrong chunk checksum, and a file
    // that is no image. Expected outputs further down rest on these exact values.
    void SetUp() override {
        Bytes mcu = test::PseudoRandomBytes(65536, 4);
        // Bytes 34 and 35 are set by hand because the MCU row prints them as its checksum, 0x0BCD.
        // The bytes around them are pseudo-random from the seed 4, so the expected texts stay the
        // same from run to run.
        mcu[34] = 0x0B;
        mcu[35] = 0xCD;
        // 280 payload bytes make a chunk of 300 bytes, since 20 bytes come before the payload.
        // That total is the 0x12C (300) seen in the chunk rows.
        abcd = test::ChunkBytes("ABCD", "v1.0", Bytes(280, 0x11));
        const std::vector<std::string> header = {"V 05.31", "08-02-01", "NSM-1"};

        withMcu = test::ImageBuilder()
                      .McuBytes(mcu)
                      .Header(header, "KM")
                      .RawChunk(abcd)
                      .End()
                      .FreeByte(0xFF)
                      .WithValidImageChecksum()
                      .Build();
        // The tail holds an arbitrary 0x12345678. Without an MCU part the image checksum is
        // reported as none rather than stale, so this value must never make verify fail.
        withoutMcu = test::ImageBuilder()
                         .Header(header, "KM")
                         .RawChunk(abcd)
                         .End()
                         .Tail({0, 0, 0x12, 0x34, 0x56, 0x78})
                         .Build();
        // The same parts as mcu.fls, but the stored image checksum is 1. The chunk checksum stays
        // right, so the image checksum is the only thing verify can complain about.
        stale = test::ImageBuilder()
                    .McuBytes(mcu)
                    .Header(header, "KM")
                    .RawChunk(abcd)
                    .End()
                    .FreeByte(0xFF)
                    .Tail({0, 0, 0, 0, 0, 1})
                    .Build();
        // Needs the finished image, as it is computed over its bytes. Tests use it both as the
        // value the program must report and as the value update-crcs must write.
        staleComputed = ComputeBlockChecksum(stale.data(), static_cast<uint32_t>(stale.size()));
        // Same name, version and payload as `abcd` with 0x1234 stored, so the checksum the program
        // should compute for it is the one stored in `abcd`.
        badChunk = test::ChunkBytesWithChecksum("ABCD", "v1.0", Bytes(280, 0x11), 0x1234);
        // Built without an MCU part, so the image state is none and a failing verify can only come
        // from the chunk.
        wrongCrc = test::ImageBuilder().Header(header, "KM").RawChunk(badChunk).End().Build();

        Put("mcu.fls", withMcu);
        Put("nomcu.fls", withoutMcu);
        Put("stale.fls", stale);
        Put("crc.fls", wrongCrc);
        Put("junk.bin", test::ToBytes("this is no flash image\n"));
    }

    // Writes the file and records its bytes together, so that ExpectNothingChanged knows about it.
    // A test that adds an image by another way has to enter it in `fixtures` itself. Putting a
    // name again replaces both the file and the record.
    void Put(const std::string& name, const Bytes& bytes) {
        test::WriteFile(box.File(name), bytes);
        fixtures[name] = bytes;
    }

    KelmanResult Run(const std::vector<std::string>& args) { return box.Run(args); }

    // Every fixture as it was, nothing else in the folder, the temporary folder empty.
    void ExpectNothingChanged(const std::vector<std::string>& extra = {}) {
        // The extra names are files or folders the test expects the program to have made. Only
        // their presence is checked, not their contents. They must not repeat a fixture's name, or
        // it would stand twice in the expected list.
        std::vector<std::string> names = extra;
        for (const auto& [name, bytes] : fixtures) {
            names.push_back(name);
            EXPECT_EQ(test::ReadFile(box.File(name)), bytes) << name << " was changed";
        }
        // The folder listing is compared as an ordered list, so the names are sorted here and
        // callers can pass theirs in whatever order they like.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(test::FolderEntries(box.Work()), names);
        // Catches temporary files that a command forgot to remove, on success as well as on
        // failure.
        EXPECT_TRUE(test::FolderEntries(box.Tmp()).empty());
    }

    // The row that list and info print for the ABCD chunk. It takes the checksum from the chunk
    // itself, so it holds for images whose ABCD checksum is right and not for crc.fls.
    std::string AbcdRow() const {
        return " - ABCD\tv1.0\t0x" + base::HexText(StoredChunkChecksum(abcd), false) +
               "\t0x12C (300)\n";
    }

    test::KelmanSandbox box;
    // File name to the bytes the file is expected to hold now. A test that changes an image on
    // purpose must update its entry before it calls ExpectNothingChanged again.
    std::map<std::string, Bytes> fixtures;
    Bytes abcd, badChunk, withMcu, withoutMcu, stale, wrongCrc;
    uint32_t staleComputed = 0;
};

struct Expected {
    // Serves to start the command and to label a failure. ExpectRun doesn't read it, so calls that
    // pass the result of a run directly leave it empty.
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Uses EXPECT rather than ASSERT, so a wrong status doesn't hide a difference in the output or the
// error text, which usually tells why.
void ExpectRun(const KelmanResult& r, const Expected& e) {
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(r.err, e.err);
}

// Runs commands that either only read or must be refused, and checks after each one that the
// folder is untouched. list and info exit with 0 even for a stale image, while verify exits with 1
// for it.
TEST_F(KelmanTest, ReadingCommandsPrintTheWindowTexts) {
    const std::string mcuRows = "MCU\tNSM-1 (V 05.31)\t0x0BCD\t0x10000 (65536)\n"
                                "KEL\t\t" +
                                base::Format("0x%08X", TailChecksum(withMcu)) + "\t\n" + AbcdRow() +
                                " - DUMFILE\t\t0x0\t0x10 (16)\n";
    // Without an MCU part there is no MCU row, and the KEL row shows the tail's 0x12345678 as it
    // is stored, without a stale mark.
    const std::string noMcuRows =
        "KEL\t\t0x12345678\t\n" + AbcdRow() + " - DUMFILE\t\t0x0\t0x10 (16)\n";
    // For a stale image the KEL row shows the computed checksum followed by an exclamation mark,
    // not the stored 1. Only verify and the JSON output give both values.
    const std::string staleRows = "MCU\tNSM-1 (V 05.31)\t0x0BCD\t0x10000 (65536)\n"
                                  "KEL\t\t" +
                                  base::Format("0x%08X!", staleComputed) + "\t\n" + AbcdRow() +
                                  " - DUMFILE\t\t0x0\t0x10 (16)\n";
    const std::string fields =
        "Model: 6150  (NSM-1)\nVersion: V 05.31\nDate: 08-02-01\nKEL Package: KM\n";
    // 65536 bytes of KEL area less header, 300 + 16 bytes of chunks and the tail.
    const std::string free = "Free: 65170 bytes\n\n";
    // For the import cases t.txt and t.000 don't exist, yet the message is about the chunk the
    // image lacks: the image is checked before the input file. Likewise a failed export must not
    // leave an empty target behind, which the check after each run would notice.
    const std::vector<Expected> cases = {
        {{"list", "mcu.fls"}, 0, mcuRows, ""},
        {{"list", "nomcu.fls"}, 0, noMcuRows, ""},
        {{"list", "stale.fls"}, 0, staleRows, ""},
        {{"info", "mcu.fls"}, 0, fields + free + mcuRows, ""},
        {{"info", "nomcu.fls"}, 0, fields + free + noMcuRows, ""},
        {{"verify", "mcu.fls"}, 0, "0\tABCD\tok\n1\tDUMFILE\tend\nimage\tok\n", ""},
        {{"verify", "nomcu.fls"}, 0, "0\tABCD\tok\n1\tDUMFILE\tend\nimage\tnone\n", ""},
        {{"verify", "stale.fls"},
         1,
         "0\tABCD\tok\n1\tDUMFILE\tend\n" +
             base::Format("image\tstale stored=0x00000001 computed=0x%08X\n", staleComputed),
         "the image checksum is stale: kelman update-crcs stale.fls\n"},
        {{"verify", "crc.fls"},
         1,
         base::Format("0\tABCD\tstale stored=0x00001234 computed=0x%08X\n",
                      StoredChunkChecksum(abcd)) +
             "1\tDUMFILE\tend\nimage\tnone\n",
         "the checksum of chunk 0 ABCD is stale: kelman update-crcs crc.fls\n"},
        {{"info", "missing.fls"},
         1,
         "",
         "Failed to open document. missing.fls: file does not exist\n"},
        {{"list", "junk.bin"},
         1,
         "",
         "Failed to open document. junk.bin: file too short for a KEL header and tail\n"},
        {{"verify", "junk.bin"},
         1,
         "",
         "Failed to open document. junk.bin: file too short for a KEL header and tail\n"},
        {{"export-mcu", "nomcu.fls", "m.bin"},
         1,
         "",
         "MCU chunk was NOT exported! nomcu.fls: the image has no MCU part\n"},
        {{"import-text", "mcu.fls", "t.txt"},
         1,
         "",
         "TEXT chunk was NOT imported! mcu.fls: the image has no TEXT chunk\n"},
        {{"import-tones", "mcu.fls", "t.000"},
         1,
         "",
         "TONE chunk was NOT imported! mcu.fls: the image has no TONE chunk\n"},
        {{"add-tones", "mcu.fls", "t.000"},
         1,
         "",
         "Melody files was NOT added! mcu.fls: the image has no TONE chunk\n"},
        {{"remove-mcu", "nomcu.fls"},
         1,
         "",
         "MCU was NOT removed! nomcu.fls: the image has no MCU part\n"},
        {{"export-text", "mcu.fls", "t.txt"},
         1,
         "",
         "TEXT chunk was NOT exported! mcu.fls: the image has no TEXT chunk\n"},
        {{"export-tones", "mcu.fls", "t"},
         1,
         "",
         "TONE chunk was NOT exported! mcu.fls: the image has no TONE chunk\n"},
        // A target that cannot be written is refused before any work.
        {{"update-crcs", "mcu.fls", "-o", "no/such/folder/x.fls"},
         1,
         "",
         "Failed to save document. no/such/folder/x.fls: folder does not exist\n"},
    };
    for (const Expected& e : cases) {
        // Adds the arguments to each failure message, since all cases fail on the same lines of
        // ExpectRun.
        SCOPED_TRACE(testing::PrintToString(e.args));
        ExpectRun(Run(e.args), e);
        ExpectNothingChanged();
    }
}

// A folder as the target must be refused by name, without the program saving into it under a name
// of its own choosing.
TEST_F(KelmanTest, SaveIntoAFolderFailsAndLeavesNothingBehind) {
    ASSERT_EQ(test::MakeDir(box.File("folder")), 0);
    KelmanResult r = Run({"update-crcs", "stale.fls", "-o", "folder"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to save document. folder: is a folder\n");
    // This compares only the name of the folder, not what is inside it, which is why the next line
    // looks into it separately.
    ExpectNothingChanged({"folder"});
    EXPECT_TRUE(test::FolderEntries(box.File("folder")).empty());
}

TEST_F(KelmanTest, UsageErrorsNameWhatIsWrongAndGiveTheCommandsSynopsis) {
    const std::string program = "Usage: kelman COMMAND ARGUMENTS...\n'kelman help' lists the "
                                "commands, 'kelman help COMMAND' explains one.\n";
    auto of = [](const std::string& command, const std::string& synopsis) {
        return "Usage: kelman " + command + " " + synopsis + "\n'kelman help " + command +
               "' explains it.\n";
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "kelman: no command given\n" + program},
        {{"frobnicate", "mcu.fls"}, "kelman: unknown command 'frobnicate'\n" + program},
        {{"--nope"}, "kelman: unknown option '--nope'\n" + program},
        {{"info"}, "kelman info: IMAGE is required\n" + of("info", "IMAGE... [--json]")},
        {{"info", "--jsn", "mcu.fls"},
         "kelman info: unknown option '--jsn' (did you mean '--json'?)\n" +
             of("info", "IMAGE... [--json]")},
        {{"details", "mcu.fls", "FOO"},
         "kelman details: NAME: FOO not in {" + KindNames(",", ",") + "}\n" +
             of("details", "IMAGE NAME [--json]")},
        {{"details", "mcu.fls"},
         "kelman details: NAME is required\n" + of("details", "IMAGE NAME [--json]")},
        {{"verify", "mcu.fls", "-o", "x.fls"},
         "kelman verify: unknown option '-o'\n" + of("verify", "IMAGE... [--json]")},
        {{"update-crcs", "mcu.fls", "--update-crcs"},
         "kelman update-crcs: unknown option '--update-crcs'\n" +
             of("update-crcs", "IMAGE [-o OUT]")},
        {{"update-crcs", "mcu.fls", "a.fls", "b.fls"},
         "kelman update-crcs: unexpected argument 'a.fls'\n" + of("update-crcs", "IMAGE [-o OUT]")},
        {{"import-text", "mcu.fls"},
         "kelman import-text: TXT is required\n" +
             of("import-text", "IMAGE TXT [--encoding utf-8|latin1] [-o OUT] [--update-crcs]")},
        {{"add-tones", "mcu.fls"},
         "kelman add-tones: FILE is required\n" +
             of("add-tones", "IMAGE FILE... [-o OUT] [--update-crcs]")},
        {{"demo"}, "kelman demo: OUT is required\n" + of("demo", "OUT")},
        {{"update-crcs", "mcu.fls", "-o"},
         "kelman update-crcs: option '--output' needs its OUT\n" +
             of("update-crcs", "IMAGE [-o OUT]")},
        {{"help", "nosuch"}, "kelman: unknown command 'nosuch'\n" + program},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        KelmanResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
        ExpectNothingChanged();
    }
}

TEST_F(KelmanTest, HelpListsTheCommandsAndTheirArguments) {
    KelmanResult top = Run({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.err, "");
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"info", {"IMAGE", "--json", "model", "free", "rows[]"}},
        {"list", {"IMAGE", "--json", "rows[]", "checksum"}},
        {"details", {"IMAGE", "NAME", KindNames(", ", " or ")}},
        {"verify", {"IMAGE", "--json", "stale", "invalid", "none"}},
        {"export-text", {"IMAGE", "TXT"}},
        {"export-tones", {"IMAGE", "BASE"}},
        {"explode", {"IMAGE", "BASE"}},
        {"export-mcu", {"IMAGE", "OUT"}},
        {"export-kel", {"IMAGE", "OUT"}},
        {"import-text", {"IMAGE", "TXT", "-o", "--update-crcs"}},
        {"import-tones", {"IMAGE", "FILE", "-o", "--update-crcs"}},
        {"add-tones", {"IMAGE", "FILE", "-o", "--update-crcs"}},
        {"remove-mcu", {"IMAGE", "-o", "--update-crcs"}},
        {"update-crcs", {"IMAGE", "-o"}},
        {"demo", {"OUT"}},
    };
    for (const auto& [name, words] : commands) {
        SCOPED_TRACE(name);
        EXPECT_NE(top.out.find("  " + name + " "), std::string::npos);
        KelmanResult r = Run({name, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Usage: kelman " + name), std::string::npos) << r.out;
        for (const std::string& word : words)
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(Run({"update-crcs", "--help"}).out.find("--update-crcs"), std::string::npos);

    KelmanResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kelman (Nokia KEL Manager) 0.91.0\n");
    ExpectNothingChanged();
}

// stale.fls is used because it shows the most: the same checksum as a marked text, as the stored
// number and as the computed number.
TEST_F(KelmanTest, JsonCarriesTheFactsAsNumbersAndTexts) {
    KelmanResult r = Run({"info", "--json", "stale.fls"});
    // An ASSERT, since parsing the output of a failed run would only add a confusing second error.
    ASSERT_EQ(r.status, 0) << r.err;
    auto info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["model"], "6150  (NSM-1)");
    EXPECT_EQ(info["productCode"], "NSM-1");
    // The KEL area of 65536 bytes less 316 bytes of chunks, and less 50 bytes of header and tail,
    // leaves 65170.
    EXPECT_EQ(info["free"], 65170);
    EXPECT_EQ(info["mcuLength"], 65536);
    // The rows are MCU, KEL, ABCD and the end record. The size is asserted because the lines below
    // address rows by position.
    ASSERT_EQ(info["rows"].size(), 4u);
    EXPECT_EQ(info["rows"][0]["kind"], "mcu");
    EXPECT_EQ(info["rows"][0]["checksum"], 0x0BCD);
    // `crc` is the text as the window shows it, with the mark and the computed value, while
    // `checksum` below is the stored number 1. A reader of the JSON doesn't have to take the text
    // apart.
    EXPECT_EQ(info["rows"][1]["crc"], base::Format("0x%08X!", staleComputed));
    EXPECT_EQ(info["rows"][1]["stale"], true);
    EXPECT_EQ(info["rows"][1]["checksum"], 1);
    EXPECT_EQ(info["rows"][1]["computed"], staleComputed);
    EXPECT_EQ(info["rows"][2]["name"], "ABCD");
    // The index counts chunks, not rows: ABCD is chunk 0 although it stands in row 2.
    EXPECT_EQ(info["rows"][2]["index"], 0);
    EXPECT_EQ(info["rows"][2]["bytes"], 300);
    EXPECT_EQ(info["rows"][2]["length"], "0x12C (300)");

    EXPECT_EQ(info["rows"][2]["stale"], false);
    // `computed` is present only in a stale row. For a row that is in order the key is absent, not
    // null or a repeat of the stored value.
    EXPECT_FALSE(info["rows"][2].contains("computed"));

    // A stale chunk row, as the window marks it.
    r = Run({"list", "crc.fls", "--json"});
    ASSERT_EQ(r.status, 0);
    auto rows = nlohmann::json::parse(r.out)["rows"];
    // crc.fls has no MCU row, so each row stands one place earlier than above: KEL is row 0, ABCD
    // row 1 and the end record row 2.
    EXPECT_EQ(rows[1]["checksum"], 0x1234);
    EXPECT_EQ(rows[1]["stale"], true);
    EXPECT_EQ(rows[1]["computed"], StoredChunkChecksum(abcd));
    EXPECT_EQ(rows[2]["stale"], false); // the end record

    r = Run({"verify", "--json", "crc.fls"});
    // A failed verification changes the exit status, but the JSON is still written in full and can
    // be parsed.
    EXPECT_EQ(r.status, 1);
    auto verify = nlohmann::json::parse(r.out);
    EXPECT_EQ(verify["ok"], false);
    EXPECT_EQ(verify["chunks"][0]["state"], "stale");
    EXPECT_EQ(verify["chunks"][0]["stored"], 0x1234);
    EXPECT_EQ(verify["chunks"][1]["state"], "end");
    EXPECT_EQ(verify["image"]["state"], "none");
}

// Image texts are single bytes from 0x00 to 0xFF, while JSON has to be UTF-8. Byte 0xE9 must come
// out as U+00E9, that is C3 A9. Passed through raw, it would make the parse below throw.
TEST_F(KelmanTest, JsonTextsAreUtf8OfTheSingleBytes) {
    Put("accent.fls", test::ImageBuilder()
                          .Header({"V 1", "d\xE9j\xE0", "NSM-1"}, "K\xFF")
                          .Chunk("ABCD", "", {})
                          .End()
                          .Build());
    KelmanResult r = Run({"info", "--json", "accent.fls"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["date"], "d\u00e9j\u00e0");
    EXPECT_EQ(info["package"], "K\u00ff");
    // The plain text output makes the same conversion, so the expected bytes are spelled out here:
    // E9 becomes C3 A9 and E0 becomes C3 A0.
    EXPECT_NE(Run({"info", "accent.fls"}).out.find("Date: d\xC3\xA9j\xC3\xA0\n"),
              std::string::npos);
}

// Saves the same correction twice, first to a new file and then over the source, and expects the
// same bytes both times.
TEST_F(KelmanTest, UpdateCrcsSavesToOutOrInPlace) {
    KelmanResult r = Run({"update-crcs", "stale.fls", "-o", "fixed.fls"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "All CRC codes in the KEL section were updated ...\n");
    EXPECT_EQ(r.err, "");
    // stale.fls is still compared with its original bytes here, which proves that -o leaves the
    // source alone.
    ExpectNothingChanged({"fixed.fls"});
    Bytes fixed = test::ReadFile(box.File("fixed.fls"));
    EXPECT_EQ(TailChecksum(fixed), staleComputed);
    EXPECT_EQ(Run({"verify", "fixed.fls"}).status, 0);

    r = Run({"update-crcs", "stale.fls"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared with the result saved through -o, so the way of saving can't influence the
    // contents.
    EXPECT_EQ(test::ReadFile(box.File("stale.fls")), fixed);
    // The image was changed on purpose. Without this the next check would compare it with the
    // stale bytes and fail.
    fixtures["stale.fls"] = fixed;
    ExpectNothingChanged({"fixed.fls"});

    // A wrong chunk checksum is put right as well.
    r = Run({"update-crcs", "crc.fls"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The image state stays none, as the file has no MCU part. Only the chunk goes from stale to
    // ok.
    EXPECT_EQ(Run({"verify", "crc.fls"}).out, "0\tABCD\tok\n1\tDUMFILE\tend\nimage\tnone\n");
}

TEST_F(KelmanTest, ExportsWriteThePartsAndLeaveTheImage) {
    ASSERT_EQ(test::MakeDir(box.File("out")), 0);
    // The MCU part is the first 65536 bytes, the size SetUp gave it, and the KEL part is
    // everything after it, including the tail with the image checksum.
    const Bytes mcuPart(withMcu.begin(), withMcu.begin() + 65536);
    const Bytes kelPart(withMcu.begin() + 65536, withMcu.end());
    // Two refusals are mixed in: an export onto the opened image itself, which would destroy its
    // MCU part, and an export into a folder that doesn't exist.
    const std::vector<Expected> cases = {
        {{"explode", "mcu.fls", "out/p.fls"}, 0, "Flash was exploded successfully!\n", ""},
        {{"export-mcu", "mcu.fls", "m.bin"}, 0, "MCU chunk was successfully exported!\n", ""},
        {{"export-kel", "mcu.fls", "k.fls"}, 0, "KEL chunk was successfully exported!\n", ""},
        {{"export-kel", "mcu.fls", "mcu.fls"},
         1,
         "",
         "KEL chunk was NOT exported! mcu.fls: would replace the open image\n"},
        {{"export-mcu", "mcu.fls", "no/such/m.bin"},
         1,
         "",
         "MCU chunk was NOT exported! no/such/m.bin: folder does not exist\n"},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(testing::PrintToString(e.args));
        ExpectRun(Run(e.args), e);
    }
    // Checked once after the loop, since the exported files pile up from case to case. mcu.fls is
    // among the fixtures, so this also shows that the refused export didn't touch it.
    ExpectNothingChanged({"k.fls", "m.bin", "out"});
    // The .fls of the given name is dropped and p serves as the stem of each part's name. Files of
    // chunks count from 1, so ABCD, which verify calls chunk 0, is p.1_ABCD.fls.
    EXPECT_EQ(test::FolderEntries(box.File("out")),
              (std::vector<std::string>{"p.1_ABCD.fls", "p.2_DUMFILE.fls", "p.CRC.fls",
                                        "p.Exploded", "p.KEL.fls", "p.MCU.fls"}));
    EXPECT_EQ(test::ReadFile(box.File("out/p.MCU.fls")), mcuPart);
    // The chunk file is the whole chunk with its leading checksum and header, not the payload
    // alone.
    EXPECT_EQ(test::ReadFile(box.File("out/p.1_ABCD.fls")), abcd);
    EXPECT_EQ(test::ReadFile(box.File("m.bin")), mcuPart);
    EXPECT_EQ(test::ReadFile(box.File("k.fls")), kelPart);
}

// Explodes an image into parts, then uses the description file in place of an image. The stale
// image serves here because a save through the description then has something visible to correct.
TEST_F(KelmanTest, AnExplodedDescriptionOpensAndSavesToTheImageItNames) {
    ASSERT_EQ(test::MakeDir(box.File("out")), 0);
    ASSERT_EQ(Run({"explode", "stale.fls", "out/p.fls"}).status, 0);
    // The same rows, stale mark included, so exploding and opening again neither loses a part nor
    // corrects a checksum on the way.
    EXPECT_EQ(Run({"list", "out/p.Exploded"}).out, Run({"list", "stale.fls"}).out);

    KelmanResult r = Run({"update-crcs", "out/p.Exploded"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The description names the image stale.fls, beside the description.
    Bytes saved = test::ReadFile(box.File("out/stale.fls"));
    EXPECT_EQ(saved.size(), stale.size());
    EXPECT_EQ(TailChecksum(saved), staleComputed);
    EXPECT_EQ(Run({"verify", "out/stale.fls"}).status, 0);
    // The stale.fls in the work folder must keep its old bytes: the save went to the file of that
    // name in out, not to the one the parts came from.
    ExpectNothingChanged({"out"});
}

// Removing the MCU part must leave exactly the bytes after it, first saved to a new file and then
// in place.
TEST_F(KelmanTest, RemoveMcuSavesTheKelAreaAlone) {
    const Bytes kelPart(withMcu.begin() + 65536, withMcu.end());
    ExpectRun(Run({"remove-mcu", "mcu.fls", "-o", "r.fls"}), {{}, 0, "MCU was removed ...\n", ""});
    EXPECT_EQ(test::ReadFile(box.File("r.fls")), kelPart);
    ExpectNothingChanged({"r.fls"});

    ExpectRun(
        Run({"remove-mcu", "--update-crcs", "mcu.fls"}),
        {{}, 0, "MCU was removed ...\nAll CRC codes in the KEL section were updated ...\n", ""});
    // Still equal to the plain KEL part, although the checksums were updated: the ABCD checksum
    // was right already, and without an MCU part the tail stays as it was.
    EXPECT_EQ(test::ReadFile(box.File("mcu.fls")), kelPart);
    EXPECT_EQ(Run({"verify", "mcu.fls"}).out, "0\tABCD\tok\n1\tDUMFILE\tend\nimage\tnone\n");
}

TEST_F(KelmanTest, DemoIsTheSameEveryTimeAndPassesVerify) {
    ASSERT_EQ(Run({"demo", "a.fls"}).status, 0);
    KelmanResult r = Run({"demo", "b.fls"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    Bytes a = test::ReadFile(box.File("a.fls"));
    EXPECT_EQ(a.size(), 2u << 20);
    EXPECT_EQ(a, test::ReadFile(box.File("b.fls")));
    ExpectNothingChanged({"a.fls", "b.fls"});

    r = Run({"verify", "a.fls"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "image\tok\n");
    r = Run({"info", "a.fls"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Model: 6150  (NSM-1)\n", 0), 0u) << r.out;
    // A chunk of every kind, and the end record.
    for (const std::string& name : DetailsChunkNames())
        EXPECT_NE(r.out.find("\n - " + name + "\t"), std::string::npos) << name;
    EXPECT_NE(r.out.find("\n - DUMFILE\t\t0x0\t0x10 (16)\n"), std::string::npos);

    EXPECT_EQ(Run({"demo", "no/such/folder/d.fls"}).status, 1);
}

// --- chunk kinds: details, TEXT and TONE commands ---------------------------------

Bytes Record(uint32_t number, const std::string& name4, uint32_t flags, const Bytes& rest) {
    Bytes out(16, 0);
    base::WriteU32BE(out.data(), number);
    base::WriteU32BE(out.data() + 4, static_cast<uint32_t>(16 + rest.size()));
    // Copies at most four bytes. A shorter name leaves zeros behind it, as the header starts out
    // zeroed.
    std::memcpy(out.data() + 8, name4.data(), std::min<size_t>(4, name4.size()));
    base::WriteU32BE(out.data() + 12, flags);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A chunk body of records, each padded to a multiple of 4 with 0xFF, and the end record.
Bytes Body(const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& r : records) {
        out.insert(out.end(), r.begin(), r.end());
        // Pads on the total size, which works because every record starts at a multiple of 4. A
        // record of 22 bytes gets two bytes of 0xFF. The padding isn't counted in the record's own
        // length field.
        while (out.size() % 4 != 0)
            out.push_back(0xFF);
    }
    Bytes end = test::EndRecordBytes();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Puts one small chunk of each kind into one image and compares the whole table. The summary line
// ends with a plain newline and the rows with CR LF.
TEST_F(KelmanTest, DetailsPrintTheSummaryAndTheClipboardTable) {
    // TEXT: strings "Hi" and "Yo": two length bytes, no pad, four string bytes.
    Bytes text = Body({Record(1, "Engl", 1, {2, 2, 'H', 'i', 'Y', 'o'})});
    // TONE: number 7, description RING, name Beep, two bytes of tone data.
    Bytes tone = Body({Record(7, "RING", 0, {4, 'B', 'e', 'e', 'p', 0, 0x40, 0x04})});
    // The explicit length 4 keeps both zero bytes in the string. The row must show only en,
    // without them.
    Bytes ldb = Body({Record(3, std::string("en\0\0", 4), 1, {1, 2, 3, 4})});
    // PLMN: CZ, MCC 230, operators Alfa (01) and Beta (02).
    Bytes plmnRecord =
        Record(1, std::string("CZ\0\0", 4), 0,
               {8, 0x10, 0xF0, 4, 'A', 'l', 'f', 'a', 8, 0x20, 0xF0, 4, 'B', 'e', 't', 'a'});
    // Overwrites the flags field, which holds other data in this kind of record. Digits are stored
    // low half first: 0x32 0xF0 reads 2, 3, 0 and a filler F, so the code is 230. In the same way
    // 0x10 and 0x20 in the entries give 01 and 02.
    plmnRecord[12] = 0x32;
    plmnRecord[13] = 0xF0;
    plmnRecord[14] = 2;
    plmnRecord[15] = 0;
    Bytes plmn = Body({plmnRecord});
    Put("kinds.fls", test::ImageBuilder()
                         .Header({"V 1", "d", "NSM-1"}, "KM")
                         .Chunk("TEXT", "", text)
                         .Chunk("TONE", "", tone)
                         .Chunk(std::string("LDB\0", 4), "", ldb)
                         .Chunk("PLMN", "", plmn)
                         .End()
                         .Build());
    // An image that lacks the chunk is no error for details: it prints a count of zero and exits
    // with 0, whereas export-text and export-tones fail for the same image. In the PLMN table the
    // second operator leaves the country cell empty.
    const std::vector<Expected> cases = {
        {{"details", "kinds.fls", "TEXT"},
         0,
         "Total count of languages: 1\n1\tEngl\t0x00000001\t0x16 (22)\r\n",
         ""},
        {{"details", "kinds.fls", "TONE"},
         0,
         "Total count of tone: 1\n7\tBeep\tRING\t0x18 (24)\r\n",
         ""},
        {{"details", "kinds.fls", "LDB"},
         0,
         "Total count of T9 dictionaries: 1\n3\ten\t0x00000001\t0x14 (20)\r\n",
         ""},
        {{"details", "kinds.fls", "PLMN"},
         0,
         "Total count of countries/operators: 1/2\nCZ (230)\tAlfa (01)\t230-01\r\n\tBeta "
         "(02)\t230-02\r\n",
         ""},
        {{"details", "mcu.fls", "TEXT"}, 0, "Total count of languages: 0\n", ""},
        {{"details", "mcu.fls", "TONE"}, 0, "Total count of tone: 0\n", ""},
        {{"details", "mcu.fls", "LDB"}, 0, "Total count of T9 dictionaries: 0\n", ""},
        {{"details", "mcu.fls", "PLMN"}, 0, "Total count of countries/operators: 0/0\n", ""},
        {{"details", "missing.fls", "PLMN"},
         1,
         "",
         "Failed to open document. missing.fls: file does not exist\n"},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(testing::PrintToString(e.args));
        ExpectRun(Run(e.args), e);
    }
    ExpectNothingChanged();
}

// Adds the program's own demo image, which has real TEXT and TONE chunks, to the images of
// KelmanTest. It therefore depends on the demo command working.
class DemoCommandsTest : public KelmanTest {
protected:
    void SetUp() override {
        // Called first so that the other images are recorded too. ExpectNothingChanged looks for
        // them in these tests as well.
        KelmanTest::SetUp();
        // When this fails, googletest skips the test body, so the tests below can rely on demo.fls
        // being there.
        ASSERT_EQ(Run({"demo", "demo.fls"}).status, 0);
        demo = test::ReadFile(box.File("demo.fls"));
        // The program wrote this file, not Put, so it is entered in the record by hand.
        fixtures["demo.fls"] = demo;
    }
    Bytes demo;
};

// Goes from export to unchanged import, edited import and edited import with --update-crcs, each
// step using the files the one before it left.
TEST_F(DemoCommandsTest, TextExportAndImportRoundTripAndAnEditLeavesTheImageChecksumStale) {
    ExpectRun(Run({"export-text", "demo.fls", "t.txt"}),
              {{}, 0, "TEXT chunk was successfully exported!\n", ""});
    // One export makes two files: the strings in the .txt that was named and the list of languages
    // in a .pck beside it. The import needs both.
    ExpectNothingChanged({"t.pck", "t.txt"});
    std::string strings = test::ReadText(box.File("t.txt"));
    EXPECT_EQ(test::ReadText(box.File("t.pck")), "1\tEngl\t1\r\n2\tDeut\t2\r\n3\tFran\t3\r\n");
    // In the file a backslash is written twice, which takes four in this literal, and the byte
    // 0xE9 is written as the four characters \xE9. The text file thus stays plain ASCII at these
    // places and can be read back without loss.
    EXPECT_NE(strings.find("\tEngl\tFolder \\\\ Subfolder\r\n"), std::string::npos);
    EXPECT_NE(strings.find("\tEngl\tCaf\\xE9 menu\r\n"), std::string::npos);

    ExpectRun(Run({"import-text", "demo.fls", "t.txt", "-o", "same.fls"}),
              {{}, 0, "TEXT chunk was successfully imported!\n", ""});
    // An unedited round trip must restore the image byte for byte, checksums included. That is
    // also why the run above gives no warning.
    EXPECT_EQ(test::ReadFile(box.File("same.fls")), demo);

    size_t at = strings.find("\tEngl\tMenu\r\n");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of the text searched for: two tabs, Engl, Menu, CR and LF. The new string
    // is longer, so the record has to grow and not merely change in place.
    strings.replace(at, 12, "\tEngl\tMain menu\r\n");
    test::WriteText(box.File("t.txt"), strings);
    // The import renews the checksum of the chunk but not that of the image. This isn't a failure,
    // so the status is 0 and a hint on stderr names the command, with the file that was written
    // rather than the one that was read.
    ExpectRun(Run({"import-text", "demo.fls", "t.txt", "-o", "edited.fls"}),
              {{},
               0,
               "TEXT chunk was successfully imported!\n",
               "the image checksum is now stale: kelman update-crcs edited.fls\n"});
    KelmanResult verify = Run({"verify", "edited.fls"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("0\tTEXT\tok\n"), std::string::npos);
    EXPECT_NE(verify.out.find("image\tstale stored="), std::string::npos) << verify.out;

    ExpectRun(Run({"import-text", "--update-crcs", "demo.fls", "t.txt"}),
              {{},
               0,
               "TEXT chunk was successfully imported!\nAll CRC codes in the KEL section were "
               "updated ...\n",
               ""});
    EXPECT_EQ(Run({"verify", "demo.fls"}).status, 0);
    // Makes sure the edit really reached the file, as verify would accept the untouched demo image
    // as well.
    EXPECT_NE(test::ReadFile(box.File("demo.fls")), demo);
    // ExpectNothingChanged can't be used here, because demo.fls was changed on purpose, so the
    // temporary folder is checked directly.
    EXPECT_TRUE(test::FolderEntries(box.Tmp()).empty());
}

TEST_F(DemoCommandsTest, ToneExportImportAndAdd) {
    ExpectRun(Run({"export-tones", "demo.fls", "t"}),
              {{}, 0, "TONE chunk was successfully exported!\n", ""});
    const std::vector<std::string> melodies = {"t.BEEP.004",        "t.Harbour Waltz.002",
                                               "t.Kel March.003",   "t.Morning Bell.000",
                                               "t.Quiet Chime.005", "t.Tick Tock.001"};
    ExpectNothingChanged(melodies);

    ExpectRun(Run({"import-tones", "demo.fls", "t.Kel March.003", "-o", "same.fls"}),
              {{}, 0, "TONE chunk was successfully imported!\n", ""});
    EXPECT_EQ(test::ReadFile(box.File("same.fls")), demo);
    // A name no melody file of the set matches empties the chunk, and says so.
    ExpectRun(Run({"import-tones", "demo.fls", "x.bin", "-o", "none.fls"}),
              {{},
               0,
               "TONE chunk was successfully imported!\n",
               "no melody file matched x.*.NNN: the TONE chunk now holds no tones\n"
               "the image checksum is now stale: kelman update-crcs none.fls\n"});
    EXPECT_EQ(Run({"details", "none.fls", "TONE"}).out.rfind("Total count of tone: 0\n", 0), 0u);

    ExpectRun(Run({"add-tones", "demo.fls", "t.Tick Tock.001", "t.BEEP.004", "-o", "more.fls",
                   "--update-crcs"}),
              {{},
               0,
               "Melody file(s) was successfully added!\nAll CRC codes in the KEL section were "
               "updated ...\n",
               ""});
    EXPECT_EQ(Run({"verify", "more.fls"}).status, 0);
    KelmanResult details = Run({"details", "more.fls", "TONE"});
    EXPECT_EQ(details.out.rfind("Total count of tone: 8\n", 0), 0u) << details.out;
}

// update-crcs leaves a checksum that lies in the fields of a shorter chunk
// before it, says so, and saves an image that lists as the one it read.
TEST_F(KelmanTest, UpdateCrcsLeavesAChecksumInTheFieldsOfAShorterChunk) {
    // Its own checksum (8) is right; the walk reads its name from the chunk after it.
    Bytes shortChunk(8, 0);
    base::WriteU32BE(shortChunk.data(), 8);
    base::WriteU32BE(shortChunk.data() + 4, 8);
    Put("short.fls",
        test::ImageBuilder()
            .RawChunk(abcd)
            .RawChunk(shortChunk)
            .RawChunk(test::ChunkBytesWithChecksum("WXYZ", "1", Bytes(8, 1), 0x41424344))
            .End()
            .Build());
    const KelmanResult before = Run({"list", "short.fls"});
    ASSERT_EQ(before.status, 0);
    ExpectRun(Run({"update-crcs", "short.fls", "-o", "o.fls"}),
              {{},
               0,
               "All CRC codes in the KEL section were updated ...\n",
               "chunk 2: its checksum lies in the fields of the shorter chunk before it; left as "
               "it is\n"});
    EXPECT_EQ(Run({"list", "o.fls"}).out, before.out);
    ExpectNothingChanged({"o.fls"});
}

// A description whose [Split_Name] names the description itself or one of its
// parts is not saved over it: kelman refuses before any work, as the desktop
// program does.
TEST_F(DemoCommandsTest, ADescriptionIsNeverSavedOverItselfOrItsParts) {
    test::MakeDir(box.File("set"));
    ASSERT_EQ(Run({"explode", "demo.fls", "set/d.fls"}).status, 0);
    const std::string text = test::ReadText(box.File("set/d.Exploded"));
    const std::string named = "[Split_Name]\r\ndemo.fls\r\n";
    ASSERT_NE(text.find(named), std::string::npos);
    std::map<std::string, Bytes> parts;
    for (const std::string& name : test::FolderEntries(box.File("set")))
        parts[name] = test::ReadFile(box.File("set/" + name));
    for (const std::string name : {"d.Exploded", "d.MCU.fls", "d.2_TONE.fls"}) {
        SCOPED_TRACE(name);
        std::string changed = text;
        changed.replace(text.find(named), named.size(), "[Split_Name]\r\n" + name + "\r\n");
        test::WriteText(box.File("set/d.Exploded"), changed);
        parts["d.Exploded"] = test::ReadFile(box.File("set/d.Exploded"));
        const KelmanResult r = Run({"update-crcs", "set/d.Exploded"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Failed to save document. ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(name + ": is the description the image is opened from, or one of "
                                    "its part files\n"),
                  std::string::npos)
            << r.err;
        for (const auto& [part, bytes] : parts)
            EXPECT_EQ(test::ReadFile(box.File("set/" + part)), bytes) << part;
    }
    test::WriteText(box.File("set/d.Exploded"), text);
    EXPECT_EQ(Run({"update-crcs", "set/d.Exploded", "-o", "set/d.KEL.fls"}).status, 1);
    EXPECT_EQ(Run({"update-crcs", "set/d.Exploded", "-o", "set/copy.fls"}).status, 0);
}

TEST_F(DemoCommandsTest, FailedImportsAndSavesLeaveEverythingAsItWas) {
    ASSERT_EQ(Run({"export-text", "demo.fls", "t.txt"}).status, 0);
    ASSERT_EQ(test::Rename(box.File("t.pck"), box.File("u.pck")), 0);
    // A string of more than 255 bytes cannot be stored.
    test::WriteText(box.File("long.txt"), "0\tEngl\t" + std::string(300, 'x') + "\r\n");
    test::WriteText(box.File("long.pck"), "1\tEngl\t1\r\n");
    // Strings that no longer fit the 64 KiB KEL area of text.fls.
    std::string big;
    std::string pck = "1\tEngl\t1\r\n";
    for (int i = 0; i < 300; ++i)
        big += std::to_string(i) + "\tEngl\t" + std::string(250, 'x') + "\r\n";
    test::WriteText(box.File("big.txt"), big);
    test::WriteText(box.File("big.pck"), pck);
    Put("text.fls", test::ImageBuilder().Mcu(65536).Chunk("TEXT", "", Body({})).End().Build());
    const std::vector<std::string> made = {"big.pck",  "big.txt", "long.pck",
                                           "long.txt", "t.txt",   "u.pck"};

    const std::vector<Expected> cases = {
        {{"import-text", "demo.fls", "t.txt"},
         1,
         "",
         "TEXT chunk was NOT imported! t.pck: file does not exist\n"},
        // What check-text finds comes first, then the import's own failure.
        {{"import-text", "demo.fls", "long.txt", "--update-crcs"},
         1,
         "",
         "long.txt:1: string of 300 bytes, at most 255: the import fails\n"
         "TEXT chunk was NOT imported! demo.fls: 1 mistake:\n"
         "long.txt:1: string of 300 bytes, at most 255\n"},
        // Strings that make a chunk larger than the whole KEL area are
        // refused where that is known.
        {{"import-text", "text.fls", "big.txt"},
         1,
         "",
         "TEXT chunk was NOT imported! text.fls: 1 mistake:\nbig.txt:261: the strings up to "
         "here make a TEXT chunk of more than 65536 bytes, more than the image can hold\n"},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(testing::PrintToString(e.args));
        ExpectRun(Run(e.args), e);
        ExpectNothingChanged(made);
    }
}

} // namespace

namespace {

// Several images in one run: each one's output after a line with its path,
// an array of objects with --json, and the worst exit status.
TEST_F(KelmanTest, SeveralImagesInOneRun) {
    // The output of single runs is the yardstick: a run over two images must give the same texts
    // with only the path lines and a blank line between them added.
    KelmanResult one = Run({"verify", "mcu.fls"});
    KelmanResult both = Run({"verify", "mcu.fls", "stale.fls"});
    EXPECT_EQ(both.status, 1); // stale.fls is stale
    // This local result hides the `stale` bytes of the fixture for the rest of the test.
    KelmanResult stale = Run({"verify", "stale.fls"});
    EXPECT_EQ(both.out, "==> mcu.fls <==\n" + one.out + "\n==> stale.fls <==\n" + stale.out);
    EXPECT_EQ(Run({"list", "mcu.fls", "nomcu.fls"}).status, 0);

    KelmanResult missing = Run({"info", "mcu.fls", "missing.fls", "--json"});
    EXPECT_EQ(missing.status, 1);
    // The missing image is reported on stderr as in a single run, and also inside the JSON. It
    // doesn't end the run or spoil the output for the others.
    EXPECT_EQ(missing.err, "Failed to open document. missing.fls: file does not exist\n");
    nlohmann::json array = nlohmann::json::parse(missing.out);
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0]["path"], "mcu.fls");
    // With one image the JSON is an object, with several an array of objects. The rows must be the
    // same in both.
    EXPECT_EQ(array[0]["rows"],
              nlohmann::json::parse(Run({"info", "mcu.fls", "--json"}).out)["rows"]);
    // Compares the whole object, so an image that couldn't be opened has these two keys and no
    // empty rows or other fields. The error text leaves out the path, which has its own key.
    EXPECT_EQ(array[1],
              (nlohmann::json{{"path", "missing.fls"}, {"error", "file does not exist"}}));
    ExpectNothingChanged();
}

} // namespace

namespace {

TEST_F(KelmanTest, DetailsAsJsonAndTheNearestCommandOfATypo) {
    KelmanResult details = Run({"details", "mcu.fls", "PLMN", "--json"});
    EXPECT_EQ(details.status, 0);
    nlohmann::json object = nlohmann::json::parse(details.out);
    // The summary is the first line of the plain output without its newline. An image without the
    // chunk still gives its summary and its columns.
    EXPECT_EQ(object["summary"], "Total count of countries/operators: 0/0");
    EXPECT_EQ(object["columns"].size(), 3u);
    EXPECT_TRUE(object["rows"].empty());

    KelmanResult typo = Run({"verfy", "mcu.fls"});
    EXPECT_EQ(typo.status, 2);
    // Only the beginning is compared, as the general usage text follows it.
    EXPECT_EQ(typo.err.rfind("kelman: unknown command 'verfy' (did you mean 'verify'?)\n", 0), 0u)
        << typo.err;
    ExpectNothingChanged();
}

} // namespace

namespace {

// Bytes 0x80 to 0xFF of the header and the chunk list come out as UTF-8 in
// list and info, as in every other command.
TEST_F(KelmanTest, ListAndInfoPrintLatin1BytesAsUtf8) {
    // Places a byte above 0x7F in each of three spots: the date, the package and the version of a
    // chunk. The first two show up in info as header fields, the third in a chunk row of list.
    Put("accent.fls", test::ImageBuilder()
                          .Header({"V 05.31", "\xE9t\xE9", "NSM-1"}, "K\xC4")
                          .Chunk("ABCD", "v\xB2", Bytes(8, 1))
                          .End()
                          .Build());
    const KelmanResult info = Run({"info", "accent.fls"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Date: \xC3\xA9t\xC3\xA9\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("KEL Package: K\xC3\x84\n"), std::string::npos) << info.out;
    const KelmanResult list = Run({"list", "accent.fls"});
    EXPECT_NE(list.out.find(" - ABCD\tv\xC2\xB2\t"), std::string::npos) << list.out;
    // The first B2 before a tab must be the one right after a C2. If the raw byte were printed
    // anywhere earlier in such a place, it would be found first and the positions would differ.
    EXPECT_EQ(list.out.find("\xB2\t"), list.out.find("\xC2\xB2\t") + 1);
}

} // namespace

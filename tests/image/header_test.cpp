/*
 * Opens small images whose KEL header holds chosen text and checks what the document reads back:
 * single header lines, the package, and the model name looked up from the code on the third line.
 * The fixture writes each image to the same file and opens it with the same document, so an
 * expectation speaks only of the latest load.
 */
#include <gtest/gtest.h>

#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

class HeaderTest : public ::testing::Test {
protected:
    void Load(const Bytes& header) {
        test::WriteFile(dir.File("p.fls"), test::ImageBuilder().HeaderBytes(header).End().Build());
        ASSERT_TRUE(doc.OnOpenDocument(dir.File("p.fls")));
    }
    void LoadLines(const std::string& text, const std::string& package = "KM") {
        Load(test::KelHeaderBytes({text}, package));
    }
    test::TempDir dir;
    test::RecordingHost host;
    CkelNokiaFlash doc;
};

TEST_F(HeaderTest, ModelLookup) {
    struct Case {
        const char* code;
        const char* model;
    } cases[] = {
        {"NSM-1", "6150 "},   {" nsm-1 \t", "6150 "}, {"NSM-3", "8210 "}, {"NSM-3D", "8250 "},
        {"NSE-2", "5110i "},  {"NPM-5", "5510 "},     {"NSE-1", "5110 "}, {"NSE-9", "Unknown"},
        {"NSM-1\r", "6150 "}, {"", "Unknown"},
    };
    for (const auto& c : cases) {
        LoadLines(std::string("V 5.0\n01-01-01\n") + c.code);
        EXPECT_EQ(doc.GetModelName(), c.model) << c.code;
    }
    LoadLines("V 5.0\n01-01-01");
    EXPECT_EQ(doc.GetHeaderLine(2), "");
    EXPECT_EQ(doc.GetModelName(), "Unknown");
}

TEST_F(HeaderTest, LinesAndPackage) {
    LoadLines("V 6.39\r\n24-06-02\nNSM-1\nmore");
    EXPECT_EQ(doc.GetHeaderLine(0), "V 6.39\r");
    EXPECT_EQ(doc.GetHeaderLine(1), "24-06-02");
    EXPECT_EQ(doc.GetHeaderLine(3), "more");
    EXPECT_EQ(doc.GetHeaderLine(5), "");
    LoadLines("V no line end");
    EXPECT_EQ(doc.GetHeaderLine(0), "V no line end");

    Bytes header = test::KelHeaderBytes({"V"}, "");
    // The zero in third place ends the package, so 0x43 behind it is dropped.
    const uint8_t package[4] = {0x41, 0x42, 0x00, 0x43};
    std::copy(package, package + 4, header.begin() + 40);
    std::fill(header.begin() + 5, header.begin() + 36, 'x'); // 32 bytes, no zero
    Load(header);
    EXPECT_EQ(doc.GetPackage(), "AB");
    EXPECT_EQ(doc.GetHeaderLine(0).size(), 32u);
}

} // namespace

// The debug pictures: BMP header and padded rows, empty labels, the last
// page's dumps only, the record of the dumps that earlier jobs left, and
// links planted at their names.
#include "debug_image.h"

#include "dump_record.h"

#include "prep_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace prep_test;

namespace {

uint32_t le32(const std::string &file, size_t at)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.data()) + at;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

// A 354-row label on the 576-dot head, as page printing leaves it.
TEST(DebugImage, HeaderOfTheFittedLabel)
{
    Page label = markedPage(72, 354);
    saveImage(label.bytes.data(), 72 * 354, 576, 354, kFittedImagePath);
    const std::string bmp = readFile(kFittedImagePath);
    ASSERT_EQ(bmp.size(), 25550u);
    const unsigned char header[62] = {
        'B', 'M', 0xCE, 0x63, 0, 0,  // file size 25,550
        0, 0, 0, 0,                  // reserved
        62, 0, 0, 0,                 // pixel rows offset
        40, 0, 0, 0,                 // information header size
        0x40, 0x02, 0, 0,            // width 576
        0x62, 0x01, 0, 0,            // height 354
        1, 0, 1, 0,                  // planes, bits per pixel
        0, 0, 0, 0,                  // no compression
        0x00, 0x1E, 0, 0,            // image size field 7680
        203, 0, 0, 0, 203, 0, 0, 0,  // pixels per metre
        0, 0, 0, 0, 0, 0, 0, 0,      // colours used, important
        0, 0, 0, 0,                  // palette 0: black
        0xFF, 0xFF, 0xFF, 0,         // palette 1: white
    };
    EXPECT_EQ(memcmp(bmp.data(), header, sizeof header), 0);
    EXPECT_EQ(bmp.substr(62), std::string(label.bytes.begin(), label.bytes.end()));
    EXPECT_EQ(readFile("/dev/shm/576_354_72.data"), std::string(label.bytes.begin(), label.bytes.end()));
}

struct StrideCase {
    int32_t w, rowBytes, stride;
};

// Rows are cut or padded with zeros to the stride; the raw dump keeps the
// rows as they are and is named from w, h and the stride.
TEST(DebugImage, RowsArePaddedToTheStride)
{
    const StrideCase cases[] = {{384, 48, 48}, {576, 72, 72}, {812, 102, 104}, {1, 1, 4}, {33, 5, 8}};
    for (const StrideCase &c : cases) {
        SCOPED_TRACE(c.w);
        Page page = markedPage(c.rowBytes, 7);
        saveImage(page.bytes.data(), c.rowBytes * 7, c.w, 7, kPreparedImagePath);
        const std::string bmp = readFile(kPreparedImagePath);
        ASSERT_EQ(bmp.size(), 62u + c.stride * 7);
        EXPECT_EQ(le32(bmp, 2), bmp.size());
        EXPECT_EQ(le32(bmp, 18), uint32_t(c.w));
        for (int32_t r = 0; r < 7; ++r) {
            const std::string row = bmp.substr(62 + r * c.stride, c.stride);
            const std::string want = std::string(page.bytes.begin() + r * c.rowBytes,
                                                 page.bytes.begin() + (r + 1) * c.rowBytes) +
                                     std::string(c.stride - c.rowBytes, '\0');
            ASSERT_EQ(row, want) << r;
        }
        const std::string dump = "/dev/shm/" + std::to_string(c.w) + "_7_" + std::to_string(c.stride) + ".data";
        EXPECT_EQ(readFile(dump), std::string(page.bytes.begin(), page.bytes.end()));
    }
}

TEST(DebugImage, EmptyLabelGivesHeaderOnlyAndEmptyDump)
{
    saveImage(nullptr, 0, 576, 0, kFittedImagePath);
    const std::string bmp = readFile(kFittedImagePath);
    ASSERT_EQ(bmp.size(), 62u);
    EXPECT_EQ(le32(bmp, 2), 62u);
    EXPECT_EQ(le32(bmp, 22), 0u);
    struct stat st;
    ASSERT_EQ(stat("/dev/shm/576_0_72.data", &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// A picture replaces the one before; a shorter one leaves nothing behind.
TEST(DebugImage, LaterPictureReplacesTheEarlierOne)
{
    Page big = markedPage(72, 100);
    saveImage(big.bytes.data(), 72 * 100, 576, 100, kFittedImagePath);
    Page small = markedPage(72, 2);
    saveImage(small.bytes.data(), 72 * 2, 576, 2, kFittedImagePath);
    EXPECT_EQ(readFile(kFittedImagePath).size(), 62u + 144);
}

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// A file holding the victim's text, of `owner`.
bool plantFile(const std::string &path, uid_t owner)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (!fp)
        return false;
    fputs(kVictimText, fp);
    return fclose(fp) == 0 && chown(path.c_str(), owner, owner) == 0;
}

// Each page's raw dumps replace those of the page before, whatever their
// geometry: /dev/shm keeps the last page's only.
TEST(DebugImage, OnlyTheLastPagesDumpsStay)
{
    Page page = markedPage(102, 40);
    // Page 1: 812 dots wide before the fit, a 30-row label after it.
    saveImage(page.bytes.data(), 102 * 7, 812, 7, kPreparedImagePath);
    saveImage(page.bytes.data(), 72 * 30, 576, 30, kFittedImagePath);
    // Page 2 is as wide as the head before the fit, of the height of page
    // 1's label: its first dump takes that name, its second is new.
    saveImage(page.bytes.data(), 72 * 30, 576, 30, kPreparedImagePath);
    EXPECT_FALSE(exists("/dev/shm/812_7_104.data"));
    saveImage(page.bytes.data(), 72 * 40, 576, 40, kFittedImagePath);
    EXPECT_EQ(readFile("/dev/shm/576_30_72.data").size(), 72u * 30) << "page 2's, kept";
    EXPECT_TRUE(exists("/dev/shm/576_40_72.data"));
    // Page 3: both pictures of one geometry, one file.
    saveImage(page.bytes.data(), 48 * 5, 384, 5, kPreparedImagePath);
    saveImage(page.bytes.data(), 48 * 5, 384, 5, kFittedImagePath);
    EXPECT_FALSE(exists("/dev/shm/576_30_72.data"));
    EXPECT_FALSE(exists("/dev/shm/576_40_72.data"));
    EXPECT_TRUE(exists("/dev/shm/384_5_48.data"));
    // Page 4: the shared file goes once both pictures moved on.
    saveImage(page.bytes.data(), 48 * 6, 384, 6, kPreparedImagePath);
    EXPECT_TRUE(exists("/dev/shm/384_5_48.data")) << "still the fitted picture's";
    saveImage(page.bytes.data(), 72 * 6, 576, 6, kFittedImagePath);
    EXPECT_FALSE(exists("/dev/shm/384_5_48.data"));
}

// A root file of the victim's text at `path`, 0600, listed in the dump
// record as an earlier job's backend lists the dump it wrote.
bool plantListedDump(const std::string &path, const char *name)
{
    if (!plantFile(path, 0) || chmod(path.c_str(), 0600) != 0)
        return false;
    int fd = open(path.c_str(), O_RDONLY);
    bool listed = fd >= 0 && recordDump(name, fd);
    close(fd);
    return listed;
}

// What became of a listed dump's name before the job's first picture.
enum class Kind {
    kEarlierDump,   // an earlier job's dump, as it was listed
    kRootsFile,     // another root program's file under a dump's name, never listed
    kReplacedDump,  // listed, but another root file of that name stands there now
    kOthersDump,    // listed, then given to another owner
    kOpenDump,      // listed, then opened to others
    kSecondName,    // listed, then given a second name
    kLink,          // listed, then moved away and a link to it put at its name
    kFolder,        // listed, then removed and a folder put at its name
};

// Where a case's listed file goes when another name is put at it.
std::string elsewhere(const char *name)
{
    return std::string("/dev/shm/victim-") + name;
}

bool make(const char *name, Kind kind)
{
    const std::string path = std::string("/dev/shm/") + name;
    if (kind == Kind::kRootsFile)
        return plantFile(path, 0) && chmod(path.c_str(), 0600) == 0;
    if (!plantListedDump(path, name))
        return false;
    switch (kind) {
    case Kind::kEarlierDump:
    case Kind::kRootsFile:
        return true;
    case Kind::kReplacedDump:
        return unlink(path.c_str()) == 0 && plantFile(path, 0) && chmod(path.c_str(), 0600) == 0;
    case Kind::kOthersDump:
        return chown(path.c_str(), 65534, 65534) == 0;
    case Kind::kOpenDump:
        return chmod(path.c_str(), 0644) == 0;
    case Kind::kSecondName:
        return link(path.c_str(), elsewhere(name).c_str()) == 0;
    case Kind::kLink:
        return rename(path.c_str(), elsewhere(name).c_str()) == 0 &&
               symlink(elsewhere(name).c_str(), path.c_str()) == 0;
    case Kind::kFolder:
        return unlink(path.c_str()) == 0 && mkdir(path.c_str(), 0700) == 0;
    }
    return false;
}

// The dumps that earlier jobs left go with the job's first picture, as the
// record lists them, and nothing else does: not a root file that stands at
// a listed name now, nor one that was never listed, nor a listed file given
// to another owner, opened to others or a second name, nor what a link at
// a listed name points to, nor a folder.
int removeEarlierDumps()
{
    struct {
        const char *name;
        Kind kind;
        bool removed;
    } const cases[] = {
        {"576_354_72.data", Kind::kEarlierDump, true},
        {"812_7_104.data", Kind::kEarlierDump, true},
        {"576_-1_72.data", Kind::kEarlierDump, true},
        {"7007_7_4.data", Kind::kRootsFile, false},
        {"576_28_72.data", Kind::kReplacedDump, false},
        {"576_30_72.data", Kind::kOthersDump, false},
        {"576_29_72.data", Kind::kOpenDump, false},
        {"576_31_72.data", Kind::kSecondName, false},
        {"576_32_72.data", Kind::kLink, false},
        {"576_33_72.data", Kind::kFolder, false},
    };
    for (const auto &c : cases)
        if (!make(c.name, c.kind))
            return 2;
    Page page = markedPage(48, 2);
    saveImage(page.bytes.data(), 96, 384, 2, kPreparedImagePath);
    int wrong = 0;
    for (const auto &c : cases) {
        struct stat st;
        if ((lstat((std::string("/dev/shm/") + c.name).c_str(), &st) != 0) != c.removed) {
            fprintf(stderr, "%s %s\n", c.name, c.removed ? "kept" : "removed");
            wrong++;
        }
        if ((c.kind == Kind::kSecondName || c.kind == Kind::kLink) &&
            readFile(elsewhere(c.name)) != kVictimText) {
            fprintf(stderr, "%s: the file elsewhere is touched\n", c.name);
            wrong++;
        }
    }
    return wrong == 0 && exists("/dev/shm/384_2_48.data") ? 0 : 1;
}

TEST(DebugImage, DumpsOfEarlierJobsGoWithTheFirstPicture)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of other owners";
    // In a new process of this test only: the first picture of a process
    // clears the dumps of the jobs before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(removeEarlierDumps()), ::testing::ExitedWithCode(0), "^$");
}

// A record that is not the backend's own private file lists nothing: one
// that another user wrote, listing a root file under a dump's name as it
// truly is, is replaced with one line, and that file stays.
int plantedRecordListsNothing()
{
    const char *const rootsFile = "/dev/shm/576_354_72.data";
    const char *const record = "/dev/shm/zr7print.dumps";
    struct stat st;
    if (!plantFile(rootsFile, 0) || chmod(rootsFile, 0600) != 0 || lstat(rootsFile, &st) != 0)
        return 2;
    RecordedDump listed = {"576_354_72.data", st.st_dev, st.st_ino, st.st_ctim};
    char line[256];
    formatRecordLine(listed, line, sizeof line);
    if (!plantFile(record, 65534))
        return 2;
    FILE *fp = fopen(record, "w");
    if (fp == nullptr || fputs(line, fp) < 0 || fclose(fp) != 0 || chmod(record, 0600) != 0)
        return 2;
    Page page = markedPage(48, 2);
    saveImage(page.bytes.data(), 96, 384, 2, kPreparedImagePath);
    return exists(rootsFile) && lstat(record, &st) == 0 && st.st_uid == 0 ? 0 : 1;
}

TEST(DebugImage, RecordOfAnotherUserListsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of other owners";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(plantedRecordListsNothing()), ::testing::ExitedWithCode(0),
                "^korvid_backend: replaced untrusted file /dev/shm/zr7print.dumps "
                "\\(owner uid 65534, 1 links\\)\n$");
}

// Where the record cannot be kept (a folder at its name), a dump is not
// kept either, since no later job could tell it for the backend's: one line
// says so, the pictures are written all the same, and the job's later pages
// write no dump.
int dumpsNotListable()
{
    if (mkdir("/dev/shm/zr7print.dumps", 0700) != 0)
        return 2;
    Page page = markedPage(72, 40);
    saveImage(page.bytes.data(), 48 * 2, 384, 2, kPreparedImagePath);
    saveImage(page.bytes.data(), 72 * 40, 576, 40, kFittedImagePath);
    return !exists("/dev/shm/384_2_48.data") && !exists("/dev/shm/576_40_72.data") &&
                   readFile(kFittedImagePath).size() == 62u + 72 * 40
               ? 0
               : 1;
}

TEST(DebugImage, DumpThatCannotBeListedIsNotKept)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(dumpsNotListable()), ::testing::ExitedWithCode(0),
                "^korvid_backend: refused untrusted folder /dev/shm/zr7print.dumps "
                "\\(owner uid 0, 2 links\\)\n"
                "korvid_backend: refused untrusted folder /dev/shm/zr7print.dumps "
                "\\(owner uid 0, 2 links\\)\n"
                "korvid_backend: raw dumps not kept: /dev/shm/384_2_48.data cannot be listed in "
                "/dev/shm/zr7print.dumps\n$");
}

// The record's lines list raw dumps only, under the names that saveImage
// gives them, and nothing but their name and four numbers.
TEST(DumpRecord, LinesListRawDumpsOnly)
{
    struct {
        const char *line;
        bool parsed;
    } const cases[] = {
        {"576_354_72.data 64 1234 1700000000 999999999", true},
        {"576_-1_72.data 0 0 -5 0", true},
        {"576_354_72.data 64 1234 1700000000", false},
        {"576_354_72.data 64 1234 1700000000 1 2", false},
        {"576_354_72.data 64 1234 1700000000 1x", false},
        {"576_354_72.data.old 64 1234 1700000000 1", false},
        {"0576_354_72.data 64 1234 1700000000 1", false},
        {"576_354.data 64 1234 1700000000 1", false},
        {"zr7print.log 64 1234 1700000000 1", false},
        {"../576_354_72.data 64 1234 1700000000 1", false},
        {"/dev/shm/576_354_72.data 64 1234 1700000000 1", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        RecordedDump dump{};
        ASSERT_EQ(parseRecordLine(c.line, &dump), c.parsed);
        if (!c.parsed)
            continue;
        char line[256];
        ASSERT_EQ(formatRecordLine(dump, line, sizeof line), int(strlen(c.line)) + 1);
        EXPECT_EQ(std::string(line), std::string(c.line) + "\n");
    }
}

// Links planted at either name in the world-writable /dev/shm are not
// followed; the other file is still written.
TEST(DebugImage, PlantedLinksAreNotFollowed)
{
    struct {
        const char *link;
        const char *written;
    } const cases[] = {
        {"/dev/shm/b.bmp", "/dev/shm/384_2_48.data"},
        {"/dev/shm/384_2_48.data", "/dev/shm/b.bmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        unlink("/dev/shm/b.bmp");
        unlink("/dev/shm/384_2_48.data");
        ASSERT_TRUE(plantLink(c.link));
        Page page = markedPage(48, 2);
        saveImage(page.bytes.data(), 96, 384, 2, kPreparedImagePath);
        EXPECT_EQ(readFile(victimPath()), kVictimText);
        EXPECT_FALSE(readFile(c.written).empty());
    }
}

TEST(DebugImage, UnwritableDirectoryIsNoFailure)
{
    Page page = markedPage(48, 2);
    saveImage(page.bytes.data(), 96, 384, 2, "/dev/shm/missing-dir/b.bmp");
    struct stat st;
    EXPECT_NE(stat("/dev/shm/missing-dir", &st), 0);
}

}  // namespace

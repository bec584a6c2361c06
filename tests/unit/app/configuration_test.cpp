#include "app/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "state/control_ids.h"
#include "state/run_state.h"
#include "support/fake_wait_clock.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace karvelo::app {
namespace {

using karvelo::testing::FakeWindow;
using karvelo::testing::TempDir;

std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// A station whose program file lives in a fresh folder.
class ConfigurationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetRunState();
        ForgetWrittenTexts();
        ForgetUnsavedSettings();
        DerivePaths(W(dir.file("karvelo")));
        ClearRunTimeFields();
    }
    void Load() { LoadConfiguration(window); }
    std::wstring Read(const std::string& file, const wchar_t* section, const wchar_t* key) {
        return platform::ReadProfileString(section, key, L"<missing>", dir.file(file));
    }

    TempDir dir;
    FakeWindow window;
};

TEST_F(ConfigurationTest, PathsComeFromTheProgramFile) {
    const std::wstring d = W(dir.path().string());
    EXPECT_EQ(g_run.ProgramDir.str(), d);
    EXPECT_EQ(g_run.ConfigDir.str(), d + L"/");
    EXPECT_EQ(g_run.MainConfigFile.str(), d + L"/karvelo.cfg");
    EXPECT_EQ(g_run.ActiveConfigFile.str(), d + L"/karvelo.cfg");
}

// A plant-server password in a file that other users can read is said once,
// with the way out; a private file, or a url without a password, says nothing.
TEST_F(ConfigurationTest, APasswordOthersCanReadIsSaidOnce) {
    struct Case {
        const char* name;
        const char* url;
        mode_t mode;
        bool said;
    };
    const Case cases[] = {
        {"readable by all", "host=plant-db user=bench password=s3cret", 0644, true},
        {"readable by the group", "postgresql://bench:s3cret@plant-db/quality", 0640, true},
        {"private", "host=plant-db user=bench password=s3cret", 0600, false},
        {"no password", "host=plant-db user=bench", 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        DerivePaths(W(folder.file("karvelo")));
        folder.Write("karvelo.cfg", std::string("[DATABASE]\nurl=") + c.url + "\n");
        ASSERT_EQ(::chmod(folder.file("karvelo.cfg").c_str(), c.mode), 0);
        ::testing::internal::CaptureStderr();
        Load();
        Load();  // said once, not at every load
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::size_t at = said.find("chmod 600");
        EXPECT_EQ(at != std::string::npos, c.said) << said;
        if (c.said) {
            EXPECT_EQ(said.find("chmod 600", at + 1), std::string::npos) << said;
        }
        EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
    }
}

TEST_F(ConfigurationTest, LongProgramPathIsCutAtCapacity) {
    const std::wstring longDir = L"/" + std::wstring(1100, L'x');
    DerivePaths(longDir + L"/karvelo");
    // 1023 characters survive; the cut path has no separator after the first.
    EXPECT_EQ(g_run.ProgramDir.str(), L"");
    // A real folder 1015 characters long that the program may write: the
    // configuration stays beside it, and the file name is cut, never overrun.
    std::filesystem::path deep = dir.path();
    while (deep.string().size() < 1015 - 200) deep /= std::string(199, 'y');
    deep /= std::string(1015 - deep.string().size() - 1, 'z');
    ASSERT_EQ(deep.string().size(), 1015u);
    std::filesystem::create_directories(deep);
    DerivePaths(W(deep.string()) + L"/karvelo");
    EXPECT_EQ(g_run.ProgramDir.str().size(), 1015u);
    EXPECT_EQ(g_run.ConfigDir.str(), W(deep.string()) + L"/");
    EXPECT_EQ(g_run.MainConfigFile.str().size(), 1023u);
}

TEST_F(ConfigurationTest, NewInstallationReadsDefaults) {
    Load();
    EXPECT_EQ(g_run.DeviceCount, 1);
    EXPECT_EQ(g_run.DeviceType[1], 0);
    EXPECT_EQ(g_run.ExportType, ExportKind::None);
    EXPECT_EQ(g_run.WindowX, 663);
    EXPECT_EQ(g_run.WindowY, 405);
    EXPECT_EQ(g_run.ConfigSet, 0);
    EXPECT_EQ(g_run.TimerPeriod, 0.0);
    EXPECT_EQ(g_run.Channel[10], 1);
    EXPECT_EQ(g_run.SendTime[4], 60.0);
    EXPECT_EQ(g_run.Factor[2], 1.0);
    EXPECT_EQ(g_run.Offset[2], 0.0);
    EXPECT_EQ(g_run.Decimals[2], 0);
    EXPECT_EQ(g_run.DeviceSummary[3].str(), L" /  /  C:1");
    EXPECT_TRUE(g_run.ExcelVisible);
    EXPECT_EQ(g_run.ExcelColumn[1], 0);
    EXPECT_EQ(g_run.ExcelColumnText[15].str(), L"14");
    EXPECT_EQ(g_run.ExcelRowText[15].str(), L"0");
    EXPECT_EQ(g_run.ExcelSheet.str(), L"Tabelle1");
    EXPECT_EQ(g_run.ExcelRefAddress.str(), L"0");
    EXPECT_EQ(g_run.ExcelAutoShiftRow, 1);
    EXPECT_EQ(g_run.ExcelAutoShiftColumn, 0);
    EXPECT_EQ(window.layouts, 1);
    EXPECT_EQ(window.invalidations, 1);
    EXPECT_FALSE(dir.Exists("karvelo.cfg")) << "loading must not create files";
}

TEST_F(ConfigurationTest, SlotKeysWithTheirConversions) {
    dir.Write("karvelo.cfg",
              "[WINDOW]\r\nmaxno=3\r\n"
              "[device2]\r\nTYP = 26\r\ntyp_txt=SD1\r\nport=4\r\nport_txt=COM4\r\nsn=A17\r\n"
              "ch=2\r\nparameter=3\r\nsendmode=4\r\nsendtime=2\r\nformat=3\r\nfactor=0.001\r\n"
              "offset=-1.5\r\ntitle=\"Bore 1\"\r\ntextlast=12.345\r\n");
    const std::string before = dir.Read("karvelo.cfg");
    Load();
    EXPECT_EQ(g_run.DeviceCount, 3);
    EXPECT_EQ(g_run.DeviceType[2], 26);
    EXPECT_EQ(g_run.Port[2], 4);
    EXPECT_EQ(g_run.SerialNo[2].str(), L"A17");
    EXPECT_EQ(g_run.Channel[2], 2);
    EXPECT_EQ(g_run.Parameter[2], 3);
    EXPECT_EQ(g_run.SendMode[2], SendModeKind::Timer) << "minutes become seconds";
    EXPECT_EQ(g_run.SendTime[2], 120.0);
    EXPECT_EQ(g_run.TimerPeriod, 120.0);
    EXPECT_EQ(g_run.Decimals[2], 3);
    EXPECT_EQ(g_run.Factor[2], 0.001);
    EXPECT_EQ(g_run.Offset[2], -1.5);
    EXPECT_EQ(g_run.Title[2].str(), L"Bore 1");
    EXPECT_EQ(g_run.TextLast[2].str(), L"12.345");
    EXPECT_EQ(g_run.DeviceSummary[2].str(), L"SD1 / COM4 / A17 C:2");
    EXPECT_EQ(dir.Read("karvelo.cfg"), before) << "the file keeps sendmode 4 and sendtime 2";
}

TEST_F(ConfigurationTest, TimerPeriodIsTheShortestTimerSlot) {
    struct Slot {
        int typ;
        int sendmode;
        const char* sendtime;
    };
    struct Case {
        const char* name;
        std::vector<Slot> slots;
        double period;
    };
    const Case cases[] = {
        {"shortest of two, text slot ignored", {{1, 3, "30"}, {1, 3, "12"}, {0, 3, "5"}}, 12.0},
        {"100000 is no timer", {{1, 3, "100000"}}, 0.0},
        {"just below 100000 counts", {{1, 3, "99999.5"}}, 99999.5},
        {"minutes", {{4, 4, "0.1"}, {1, 3, "10"}}, 6.0},
        {"other modes ignored", {{1, 0, "5"}, {1, 1, "5"}, {1, 2, "5"}}, 0.0},
        {"negative type ignored", {{-1, 3, "5"}}, 0.0},
        {"unknown positive type counts", {{77, 3, "7"}}, 7.0},
        {"beyond maxno counts too",
         {{0, 0, "0"},
          {0, 0, "0"},
          {0, 0, "0"},
          {0, 0, "0"},
          {0, 0, "0"},
          {0, 0, "0"},
          {0, 0, "0"},
          {0, 0, "0"},
          {0, 0, "0"},
          {5, 3, "9"}},
         9.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = "[WINDOW]\nmaxno=1\n";
        int s = 1;
        for (const Slot& slot : c.slots) {
            file += "[DEVICE" + std::to_string(s++) + "]\ntyp=" + std::to_string(slot.typ) +
                    "\nsendmode=" + std::to_string(slot.sendmode) + "\nsendtime=" + slot.sendtime +
                    "\n";
        }
        dir.Write("karvelo.cfg", file);
        ResetRunState();
        DerivePaths(W(dir.file("karvelo")));
        Load();
        EXPECT_DOUBLE_EQ(g_run.TimerPeriod, c.period);
    }
}

TEST_F(ConfigurationTest, ConfigSetSelectsTheActiveFile) {
    struct Case {
        const char* cfg;
        const char* active;
        int set;
    };
    const Case cases[] = {
        {"0", "karvelo.cfg", 0}, {"3", "karvelo3.cfg", 3},  {"5", "karvelo5.cfg", 5},
        {"9", "karvelo.cfg", 9}, {"-1", "karvelo.cfg", -1}, {"x", "karvelo.cfg", 0},
    };
    dir.Write("karvelo3.cfg", "[WINDOW]\nmaxno=4\n");
    dir.Write("karvelo5.cfg", "[WINDOW]\nmaxno=6\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfg);
        dir.Write("karvelo.cfg",
                  std::string("[MAIN]\ncfg=") + c.cfg + "\n[WINDOW]\nmaxno=2\nX=5\n");
        DerivePaths(W(dir.file("karvelo")));
        Load();
        EXPECT_EQ(g_run.ConfigSet, c.set);
        EXPECT_EQ(g_run.ActiveConfigFile.str(), W(dir.file(c.active)));
        EXPECT_EQ(g_run.WindowX, 5) << "the window position always comes from the main file";
        const int expectedCount = c.set == 3 ? 4 : c.set == 5 ? 6 : 2;
        EXPECT_EQ(g_run.DeviceCount, expectedCount);
    }
}

TEST_F(ConfigurationTest, FileNameFieldFollowsTheExportType) {
    struct Case {
        const char* type;
        int selection;
        const wchar_t* field;  // nullptr: the field keeps its text
    };
    const Case cases[] = {
        {"0", 0, nullptr},      {"1", 1, L"out.csv"}, {"2", 2, L"out.csv"},
        {"3", 3, L"ID.csv"},    {"4", 4, L"ID.csv"},  {"5", 5, L"book.xlsx"},
        {"6", 6, L"book.xlsx"}, {"7", 7, nullptr},    {"-2", -2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        dir.Write("karvelo.cfg", std::string("[EXPORT]\nexporttype=") + c.type +
                                     "\npath=/data/\nfile_csv=out.csv\nfile_xls=book.xlsx\n");
        window.texts[kFileNameField] = L"previous";
        Load();
        EXPECT_EQ(window.listSelection[kExportTypeList], c.selection);
        EXPECT_EQ(window.texts[kFileNameField], c.field ? c.field : L"previous");
        EXPECT_FALSE(window.IsEnabled(kFileNameField));
        EXPECT_EQ(g_run.ExportPath.str(), L"/data/");
    }
}

TEST_F(ConfigurationTest, TextsAreCutToTheirCapacity) {
    const std::string longText(100000, 'z');
    dir.Write("karvelo.cfg", "[DEVICE1]\ntitle=" + longText + "\ntyp_txt=" + longText +
                                 "\ntextpath=" + longText + "\ntextlast=" + longText +
                                 "\n[IDNR]\ntextfile=" + longText + "\n[EXCEL]\nSP3=" + longText +
                                 "\n");
    Load();
    EXPECT_EQ(g_run.Title[1].str().size(), 48u);
    EXPECT_EQ(g_run.TypeText[1].str().size(), 49u);
    EXPECT_EQ(g_run.TextPath[1].str().size(), 1023u);
    EXPECT_EQ(g_run.TextLast[1].str().size(), 255u);
    EXPECT_EQ(g_run.TextFile[0].str().size(), 255u);
    EXPECT_EQ(g_run.ExcelColumnText[3].str().size(), 49u);
    EXPECT_EQ(g_run.ExcelColumn[3], 0);
    EXPECT_EQ(g_run.DeviceSummary[1].str().size(), 49u);
}

TEST_F(ConfigurationTest, BadInputReadsDefaultsAndIsNeverRewritten) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
    const Case cases[] = {
        {"binary garbage", garbage},
        {"section without bracket", "[DEVICE1\ntyp=5\n[WINDOW\nmaxno=4\n"},
        {"keys without =", "[WINDOW]\nmaxno\n[DEVICE1]\ntyp\n"},
        {"keys before any section", "maxno=7\ntyp=3\n"},
        {"empty file", ""},
        {"only NUL bytes", std::string(300, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("karvelo.cfg", c.bytes);
        ResetRunState();
        DerivePaths(W(dir.file("karvelo")));
        Load();
        EXPECT_EQ(g_run.DeviceCount, 1);
        EXPECT_EQ(g_run.DeviceType[1], 0);
        EXPECT_EQ(g_run.WindowX, 663);
        EXPECT_EQ(dir.Read("karvelo.cfg"), c.bytes);
    }
}

TEST_F(ConfigurationTest, DuplicatesAndOutOfRangeNumbers) {
    dir.Write("karvelo.cfg",
              "[WINDOW]\nmaxno=25\nmaxno=2\n[DEVICE1]\ntyp=4\nch=99999999999\nfactor=1e999\n"
              "[device1]\ntyp=9\nport=3\n[MAIN]\ncfg=-7\n");
    Load();
    EXPECT_EQ(g_run.DeviceCount, 25) << "a hand-written maxno is taken unchanged";
    EXPECT_EQ(g_run.DeviceType[1], 4) << "the first section wins";
    EXPECT_EQ(g_run.Port[1], 0) << "keys of a later duplicate section are not seen";
    EXPECT_EQ(g_run.Channel[1], 2147483647);
    EXPECT_TRUE(std::isinf(g_run.Factor[1].load()));
    EXPECT_EQ(g_run.ConfigSet, -7);
}

TEST_F(ConfigurationTest, KeepDaysIsAPositiveNumberOfDaysElseKeepsEverything) {
    struct Case {
        const char* file;
        int keepDays;
    };
    const Case cases[] = {
        {"[DATABASE]\nurl=host=plant\n", 0},  {"[DATABASE]\nkeep_days=90\n", 90},
        {"[DATABASE]\nkeep_days= 7\n", 7},    {"[DATABASE]\nkeep_days=-3\n", 0},
        {"[DATABASE]\nkeep_days=never\n", 0}, {"[DATABASE]\nkeep_days=\n", 0},
        {"[MAIN]\nkeep_days=30\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        dir.Write("karvelo.cfg", c.file);
        g_run.KeepDays = 55;
        Load();
        EXPECT_EQ(g_run.KeepDays, c.keepDays);
    }
}

TEST_F(ConfigurationTest, ConfigurationFileThatIsADirectory) {
    std::filesystem::create_directory(dir.path() / "karvelo.cfg");
    Load();
    EXPECT_EQ(g_run.DeviceCount, 1);
    g_run.TextLast[0] = L"ID-1";
    SaveTexts();  // ignored, nothing breaks
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "karvelo.cfg"));
    EXPECT_EQ(g_run.TextLast[0].str(), L"ID-1");
}

// Measured values change with nearly every record and the journal holds each
// of them: karvelo.cfg gets them at most once a minute. The ID and the texts,
// which the next start shows in their fields, go within a second.
TEST_F(ConfigurationTest, RecordTextsAreWrittenAtMostOnceAMinuteTextsWithinASecondNeverLost) {
    karvelo::testing::FakeWaitClock clock;
    dir.Write("karvelo.cfg", "[DEVICE1]\r\ntyp=1\r\nport=3\r\nformat=3\r\n");
    Load();
    // Every write replaces the file by a new one: its inode tells a write.
    const auto inode = [this](const char* file) {
        struct stat st {};
        return ::stat(dir.file(file).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto texts = [this](const char* file) {
        return Read(file, L"IDNR", L"textlast") + L"|" + Read(file, L"DEVICE1", L"textlast");
    };
    struct Step {
        const char* what;
        int afterMs;  // since the previous step
        const wchar_t* id;
        const wchar_t* slot;
        bool written;     // karvelo.cfg was rewritten by this record
        int timerAtMost;  // the text-save timer's period at most (0: not running)
        int timerAtLeast;
    };
    const Step steps[] = {
        {"the first record", 0, L"LOT-1", L"1.000", true, 0, 0},
        {"the same texts again", 50, L"LOT-1", L"1.000", false, 0, 0},
        {"a new value within the minute", 100, L"LOT-1", L"2.000", false, 60000, 59000},
        {"and a newer one", 100, L"LOT-1", L"3.000", false, 60000, 59000},
        {"a new ID goes within the second", 100, L"LOT-2", L"3.000", false, 1000, 1},
        {"a newer value keeps the ID's time", 100, L"LOT-2", L"3.500", false, 1000, 1},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        clock.Sleep(st.afterMs);
        g_run.TextLast[0] = st.id;
        g_run.TextLast[1] = st.slot;
        const auto before = inode("karvelo.cfg");
        SaveTextsSoon(window);
        EXPECT_EQ(inode("karvelo.cfg") != before, st.written);
        const auto timer = window.timers.find(kTextSaveTimer);
        if (st.timerAtMost == 0) {
            EXPECT_EQ(timer, window.timers.end());
        } else {
            ASSERT_NE(timer, window.timers.end());
            EXPECT_LE(timer->second, st.timerAtMost);
            EXPECT_GE(timer->second, st.timerAtLeast);
        }
    }
    EXPECT_EQ(texts("karvelo.cfg"), L"LOT-1|1.000");
    // The timer writes the newest texts.
    window.timers.erase(kTextSaveTimer);
    FlushTexts();
    EXPECT_EQ(texts("karvelo.cfg"), L"LOT-2|3.500");

    // A new value within the minute waits; a minute after the last write it
    // goes at once.
    clock.Sleep(30000);
    g_run.TextLast[1] = L"3.900";
    SaveTextsSoon(window);
    EXPECT_EQ(texts("karvelo.cfg"), L"LOT-2|3.500");
    clock.Sleep(30000);
    g_run.TextLast[1] = L"4.000";
    SaveTextsSoon(window);
    EXPECT_EQ(texts("karvelo.cfg"), L"LOT-2|4.000");

    // Texts waiting when the operator switches sets stay with their set.
    clock.Sleep(10);
    g_run.TextLast[1] = L"5.000";
    SaveTextsSoon(window);
    SelectConfigSetFiles(1, window);
    EXPECT_EQ(texts("karvelo.cfg"), L"LOT-2|5.000");
    EXPECT_EQ(texts("karvelo1.cfg"), L"<missing>|<missing>");

    // And texts waiting at the end are written by it.
    clock.Sleep(10);
    g_run.TextLast[1] = L"6.000";
    SaveTextsSoon(window);
    SaveTexts();
    EXPECT_EQ(Read("karvelo1.cfg", L"DEVICE1", L"textlast"), L"6.000");
}

TEST_F(ConfigurationTest, NewInstallationSavesAtProgramEnd) {
    Load();
    window.rect = {120, 80, 475, 336};
    g_run.TextLast[0] = L"ORDER-7";
    g_run.TextLast[1] = L"hello";
    SaveMainFileState(window);
    SaveTexts();
    EXPECT_EQ(Read("karvelo.cfg", L"WINDOW", L"X"), L"120");
    EXPECT_EQ(Read("karvelo.cfg", L"WINDOW", L"Y"), L"80");
    EXPECT_EQ(Read("karvelo.cfg", L"MAIN", L"cfg"), L"0");
    EXPECT_EQ(Read("karvelo.cfg", L"IDNR", L"textlast"), L"ORDER-7");
    EXPECT_EQ(Read("karvelo.cfg", L"DEVICE1", L"textlast"), L"hello");
    for (int s = 2; s <= 10; ++s) {
        EXPECT_EQ(Read("karvelo.cfg", (L"DEVICE" + std::to_wstring(s)).c_str(), L"textlast"), L"");
    }
    // The sections come in the order the keys were written.
    const std::string text = dir.Read("karvelo.cfg");
    EXPECT_LT(text.find("[WINDOW]"), text.find("[MAIN]"));
    EXPECT_LT(text.find("[IDNR]"), text.find("[DEVICE1]"));
    EXPECT_LT(text.find("[DEVICE9]"), text.find("[DEVICE10]"));
}

TEST_F(ConfigurationTest, SwitchingSetsKeepsEachSetsFiles) {
    const std::string set0 =
        "[MAIN]\ncfg=0\n[WINDOW]\nX=10\nY=20\nmaxno=2\n[IDNR]\ntextlast=ID-zero\n"
        "[DEVICE1]\ntyp=1\nport=3\ntextlast=1.000\n";
    const std::string set3 = "[WINDOW]\nmaxno=1\n[DEVICE1]\ntyp=26\nport=5\ntextlast=9.9\n";
    dir.Write("karvelo.cfg", set0);
    dir.Write("karvelo3.cfg", set3);
    Load();
    window.rect = {10, 20, 0, 0};
    g_run.TextLast[1] = L"2.000";  // changed since the last export, not saved

    SelectConfigSetFiles(3, window);
    EXPECT_EQ(g_run.ConfigSet, 3);
    EXPECT_EQ(g_run.DeviceType[1], 26);
    EXPECT_EQ(g_run.TextLast[1].str(), L"9.9");
    EXPECT_EQ(g_run.TextLast[0].str(), L"");
    EXPECT_EQ(Read("karvelo.cfg", L"MAIN", L"cfg"), L"3");

    SelectConfigSetFiles(0, window);
    EXPECT_EQ(g_run.ActiveConfigFile.str(), W(dir.file("karvelo.cfg")));
    EXPECT_EQ(g_run.DeviceType[1], 1);
    EXPECT_EQ(g_run.TextLast[1].str(), L"1.000");
    EXPECT_EQ(g_run.TextLast[0].str(), L"ID-zero");
    EXPECT_EQ(dir.Read("karvelo3.cfg"), set3);
    EXPECT_EQ(dir.Read("karvelo.cfg"), set0)
        << "only cfg, X and Y were written, with the same values";
}

// A text from the last field of a list file ends in its line feed; it must
// still be kept, and must not break the file's lines.
TEST_F(ConfigurationTest, TextsWithLineEndsAreSavedOnOneLine) {
    Load();
    g_run.TextLast[0] = L"A-3\n";
    g_run.TextLast[2] = L"two\r\nlines\r\n";
    SaveTexts();
    EXPECT_EQ(Read("karvelo.cfg", L"IDNR", L"textlast"), L"A-3");
    EXPECT_EQ(Read("karvelo.cfg", L"DEVICE2", L"textlast"), L"two  lines");
    EXPECT_EQ(Read("karvelo.cfg", L"DEVICE3", L"textlast"), L"");
}

TEST_F(ConfigurationTest, UnknownSetIsLeftInPlaceAtProgramEnd) {
    dir.Write("karvelo.cfg", "[MAIN]\ncfg=9\n");
    Load();
    window.rect = {1, 2, 3, 4};
    SaveMainFileState(window);
    SaveTexts();
    EXPECT_EQ(Read("karvelo.cfg", L"MAIN", L"cfg"), L"9");
    EXPECT_EQ(Read("karvelo.cfg", L"WINDOW", L"X"), L"1");
    EXPECT_EQ(Read("karvelo.cfg", L"DEVICE10", L"textlast"), L"");
}

TEST_F(ConfigurationTest, ReadOnlyFileIsNotWritten) {
    const std::string content = "[IDNR]\ntextlast=old\n";
    dir.Write("karvelo.cfg", content);
    chmod(dir.file("karvelo.cfg").c_str(), 0444);
    Load();
    g_run.TextLast[0] = L"new";
    SaveTexts();
    EXPECT_EQ(dir.Read("karvelo.cfg"), content);
    EXPECT_EQ(g_run.TextLast[0].str(), L"new");
}

TEST_F(ConfigurationTest, CommandWritesUseTheActiveFile) {
    dir.Write("karvelo.cfg", "[MAIN]\ncfg=2\n");
    Load();
    g_run.DeviceCount = 4;
    WriteDeviceCount();
    g_run.ExportType = ExportKind::CsvMulti;
    WriteExportType();
    g_run.ExportPath = L"/data/out/";
    g_run.CsvFileName = L"parts.csv";
    WriteExportTarget();
    EXPECT_EQ(Read("karvelo2.cfg", L"WINDOW", L"maxno"), L"4");
    EXPECT_EQ(Read("karvelo2.cfg", L"EXPORT", L"exporttype"), L"2");
    EXPECT_EQ(Read("karvelo2.cfg", L"EXPORT", L"path"), L"/data/out/");
    EXPECT_EQ(Read("karvelo2.cfg", L"EXPORT", L"file_csv"), L"parts.csv");
    EXPECT_EQ(Read("karvelo.cfg", L"WINDOW", L"maxno"), L"<missing>");
}

// A configuration file that is there but cannot be read is told once, with its
// name and why, the station runs on defaults, and no write touches the file.
TEST_F(ConfigurationTest, UnreadableFileIsToldOnceAndLeftAlone) {
    struct Case {
        const char* what;
        void (*make)(const TempDir& d);
        const wchar_t* why;
    };
    const Case cases[] = {
        {"folder",
         [](const TempDir& d) { std::filesystem::create_directory(d.file("karvelo.cfg")); },
         L"(it is a folder)"},
        {"named pipe", [](const TempDir& d) { ::mkfifo(d.file("karvelo.cfg").c_str(), 0644); },
         L"(it is a named pipe)"},
        {"binary junk",
         [](const TempDir& d) {
             std::string junk = "[WINDOW]\r\nmaxno=4\r\n";
             for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919) % 256));
             d.Write("karvelo.cfg", junk);
         },
         L"(it is not a text file"},
        {"UTF-16 without byte-order mark",
         [](const TempDir& d) {
             d.Write("karvelo.cfg", std::string("[\0W\0]\0\r\0\n\0X\0=\0\x31\0", 16));
         },
         L"(it is not a text file"},
    };
    const std::wstring file = W(dir.file("karvelo.cfg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(dir);
        const bool regular = std::filesystem::is_regular_file(dir.file("karvelo.cfg"));
        const std::string before = regular ? dir.Read("karvelo.cfg") : std::string();
        window.messages.clear();

        Load();
        ASSERT_EQ(window.messages.size(), 1u);
        const std::wstring& message = window.messages[0];
        EXPECT_NE(message.find(file), std::wstring::npos);
        EXPECT_NE(message.find(c.why), std::wstring::npos);
        EXPECT_NE(message.find(L"default settings"), std::wstring::npos);
        EXPECT_EQ(g_run.DeviceCount, 1);
        EXPECT_EQ(g_run.WindowX, 663);

        // Reloads after "++", a dialog or a set switch do not say it again,
        Load();
        EXPECT_EQ(window.messages.size(), 1u);
        // and nothing is written into the file.
        g_run.DeviceCount = 3;
        WriteDeviceCount();
        WriteExportType();
        window.rect = {5, 6, 7, 8};
        SaveMainFileState(window);
        SaveTexts();
        if (regular) {
            EXPECT_EQ(dir.Read("karvelo.cfg"), before);
        }

        // Once repaired, all is quiet; broken again, it is told again.
        std::filesystem::remove_all(dir.file("karvelo.cfg"));
        dir.Write("karvelo.cfg", "[WINDOW]\r\nmaxno=2\r\n");
        Load();
        EXPECT_EQ(g_run.DeviceCount, 2);
        EXPECT_EQ(window.messages.size(), 1u);
        std::filesystem::remove(dir.file("karvelo.cfg"));
    }
}

// A configuration the station may not write (a read-only file; root may
// write anything else): the changes still apply while it runs, the operator
// is told once, and a repaired file counts again.
TEST_F(ConfigurationTest, SettingsThatCannotBeWrittenStillApplyAndAreToldOnce) {
    dir.Write("karvelo.cfg", "[MAIN]\r\ncfg=0\r\n[WINDOW]\r\nmaxno=2\r\n");
    dir.Write("karvelo1.cfg", "[WINDOW]\r\nmaxno=5\r\n");
    const std::string main = dir.file("karvelo.cfg");
    ::chmod(main.c_str(), 0444);
    Load();
    EXPECT_TRUE(window.messages.empty());
    EXPECT_FALSE(window.settingsNotKept);

    // "++": the station has three slots although the file keeps two.
    g_run.DeviceCount = 3;
    WriteDeviceCount();
    Load();
    EXPECT_EQ(g_run.DeviceCount, 3);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].find(W(main)), std::wstring::npos);
    EXPECT_NE(window.messages[0].find(L"will not be kept"), std::wstring::npos);
    EXPECT_TRUE(window.settingsNotKept);
    EXPECT_EQ(Read("karvelo.cfg", L"WINDOW", L"maxno"), L"2");

    // "--", a set switch and the texts: applied, not told again.
    g_run.DeviceCount = 2;
    WriteDeviceCount();
    Load();
    EXPECT_EQ(g_run.DeviceCount, 2);
    SelectConfigSetFiles(1, window);
    EXPECT_EQ(g_run.ConfigSet, 1);
    EXPECT_EQ(g_run.DeviceCount, 5);
    EXPECT_EQ(Read("karvelo.cfg", L"MAIN", L"cfg"), L"0");
    SelectConfigSetFiles(0, window);
    EXPECT_EQ(g_run.ConfigSet, 0);
    EXPECT_EQ(window.messages.size(), 1u);

    // Writable again: the file's own settings count, and all is quiet.
    ::chmod(main.c_str(), 0644);
    Load();
    EXPECT_EQ(g_run.DeviceCount, 2);
    g_run.DeviceCount = 4;
    WriteDeviceCount();
    Load();
    EXPECT_EQ(Read("karvelo.cfg", L"WINDOW", L"maxno"), L"4");
    EXPECT_EQ(window.messages.size(), 1u);
    EXPECT_FALSE(window.settingsNotKept);
}

TEST_F(ConfigurationTest, ADialogsSettingsThatCannotBeWrittenAreTold) {
    dir.Write("karvelo.cfg", "[DEVICE1]\r\ntyp=1\r\n");
    const std::string main = dir.file("karvelo.cfg");
    ::chmod(main.c_str(), 0444);
    Load();
    platform::ProfileDocument doc = platform::ProfileDocument::Load(main);
    doc.Set(L"DEVICE1", L"typ", L"5");
    EXPECT_FALSE(SaveSettingsDocument(doc, main));
    // The dialog's OK reloads the configuration: that is when it is told.
    Load();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].find(W(main)), std::wstring::npos);
    ::chmod(main.c_str(), 0644);
    EXPECT_TRUE(SaveSettingsDocument(doc, main));
    EXPECT_EQ(Read("karvelo.cfg", L"DEVICE1", L"typ"), L"5");
}

TEST_F(ConfigurationTest, UnreadableSetFileIsToldByItsName) {
    dir.Write("karvelo.cfg", "[MAIN]\ncfg=2\n[WINDOW]\nX=40\n");
    std::filesystem::create_directory(dir.file("karvelo2.cfg"));
    Load();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].find(W(dir.file("karvelo2.cfg")) + L" (it is a folder)"),
              std::wstring::npos);
    EXPECT_EQ(g_run.WindowX, 40) << "the main file was read";
    EXPECT_EQ(g_run.ConfigSet, 2);
}

// UTF-16 big-endian is read, and written back as it was, never with 8-bit keys.
TEST_F(ConfigurationTest, Utf16BigEndianFileIsReadAndWrittenInItsEncoding) {
    const auto utf16be = [](std::wstring_view text) {
        std::string out = "\xFE\xFF";
        for (const wchar_t c : text) {
            out.push_back(static_cast<char>((c >> 8) & 0xFF));
            out.push_back(static_cast<char>(c & 0xFF));
        }
        return out;
    };
    const std::wstring text = L"[WINDOW]\r\nmaxno=3\r\n[IDNR]\r\ntextlast=Los \u00B5\r\n";
    dir.Write("karvelo.cfg", utf16be(text));
    Load();
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(g_run.DeviceCount, 3);
    EXPECT_EQ(g_run.TextLast[0].str(), L"Los \u00B5");

    g_run.TextLast[0] = L"Los 2";
    SaveTexts();
    std::wstring expected = L"[WINDOW]\r\nmaxno=3\r\n[IDNR]\r\ntextlast=Los 2\r\n";
    for (int s = 1; s <= 10; ++s)
        expected += L"[DEVICE" + std::to_wstring(s) + L"]\r\ntextlast=\r\n";
    EXPECT_EQ(dir.Read("karvelo.cfg"), utf16be(expected));
}

TEST_F(ConfigurationTest, WindowCoordinatesAreClampedBeforeUse) {
    struct Case {
        const char* x;
        const char* y;
        int windowX;
        int windowY;
    };
    const Case cases[] = {
        {"2147483647", "-2147483648", 32767, -32768},
        {"99999999999", "-99999999999", 32767, -32768},
        {"32768", "-32769", 32767, -32768},
        {"32767", "-32768", 32767, -32768},
        {"-32000", "1200", -32000, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        dir.Write("karvelo.cfg", std::string("[WINDOW]\nX=") + c.x + "\nY=" + c.y + "\n");
        Load();
        EXPECT_EQ(g_run.WindowX, c.windowX);
        EXPECT_EQ(g_run.WindowY, c.windowY);
    }
    // Whatever the window system reports, what is saved reads back the same.
    window.rect = {2147483647, -2147483647 - 1, 0, 0};
    SaveWindowPosition(window);
    EXPECT_EQ(Read("karvelo.cfg", L"WINDOW", L"X"), L"32767");
    EXPECT_EQ(Read("karvelo.cfg", L"WINDOW", L"Y"), L"-32768");
}

// A station killed during a configuration write leaves a hidden temporary
// file; the next start removes those of the six configuration files only.
TEST_F(ConfigurationTest, StaleTemporaryFilesOfTheConfigurationAreRemoved) {
    dir.Write("karvelo.cfg", "[WINDOW]\nmaxno=2\n");
    const std::vector<std::string> stale = {".karvelo.cfg.Ab12Cd", ".karvelo.cfg.x9Y8z7",
                                            ".karvelo3.cfg.QQQQQQ", ".karvelo5.cfg.a1b2c3"};
    const std::vector<std::string> kept = {".karvelo6.cfg.Ab12Cd", ".karvelo.csv.Ab12Cd",
                                           ".karvelo.cfg.tmp", "karvelo.cfg"};
    for (const std::string& name : stale) dir.Write(name, "[WINDOW]\nmax");
    for (const std::string& name : kept) {
        if (name != "karvelo.cfg") dir.Write(name, "x");
    }
    RemoveStaleConfigurationTemporaries();
    for (const std::string& name : stale) EXPECT_FALSE(dir.Exists(name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(dir.Exists(name)) << name;
    EXPECT_EQ(dir.Read("karvelo.cfg"), "[WINDOW]\nmaxno=2\n");
}

}  // namespace
}  // namespace karvelo::app

/*
 * Turns the process's argument list into a CommandLine: the run mode, the batch flag, the probe
 * slot, the history and stats date bounds, and whether the toolkit's platform was named.
 * ParseCommandLine walks the arguments once. It takes the station's own "--" options itself and
 * steps over Qt's options, together with the value of those that take one. Any other argument
 * refuses the whole line through Refuse. Each mode option overwrites mode, so the last one given
 * wins, while --batch can be combined with any of them.
 */
#include "app/command_line.h"

#include <array>
#include <string_view>

#include "platform/numbers.h"
#include "state/run_state.h"

namespace karvelo::app {
namespace {

// Qt options that take a value: their value must not be read as ours.
constexpr std::array<std::string_view, 12> kQtOptionsWithValue = {
    "-platform",   "-display",         "-geometry",           "-style",
    "-stylesheet", "-qwindowgeometry", "-qwindowtitle",       "-qwindowicon",
    "-session",    "-plugin",          "-platformpluginpath", "-platformtheme"};

// Exact, case-sensitive match against the list, so "-platform=offscreen" is not recognised here.
bool IsQtOptionWithValue(std::string_view arg) {
    for (std::string_view q : kQtOptionsWithValue) {
        if (arg == q) return true;
    }
    return false;
}

// Qt options without a value.
constexpr std::array<std::string_view, 6> kQtFlags = {"-reverse", "-nograb",      "-dograb",
                                                      "-sync",    "-widgetcount", "-testability"};

// Besides the exact flags, any "-qmljsdebugger=" argument counts as a flag, whatever follows the
// equals sign.
bool IsQtFlag(std::string_view arg) {
    for (std::string_view q : kQtFlags) {
        if (arg == q) return true;
    }
    return arg.starts_with("-qmljsdebugger=");
}

// Accepts one or two ASCII digits, leading zero allowed: "07" gives 7 and "10" gives 10, while
// "0", "00" and "123" fail. The slot is written before the range check, but a failure makes the
// caller refuse the line anyway.
bool ParseSlotNumber(std::string_view text, int& slot) {
    if (text.empty() || text.size() > 2) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    slot = (text.size() == 1) ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
    return slot >= 1 && slot <= kMaxSlots;
}

// YYYY-MM-DD with a month from 01 to 12 and a day from 01 to 31.
bool IsDate(std::string_view text) {
    // Checks only the shape and the month and day ranges, so a 31st of February passes, and the
    // year is not checked at all.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Starts from a default CommandLine, so whatever was parsed before the refusal is dropped and only
// mode and error are set.
CommandLine Refuse(std::string why) {
    CommandLine c;
    c.mode = RunMode::Error;
    c.error = std::move(why);
    return c;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine c;
    // Index 0 is skipped because it holds the program's name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--batch") {
            c.batch = true;
        } else if (a == "--show-config") {
            c.mode = RunMode::ShowConfig;
        } else if (a == "--version") {
            c.mode = RunMode::Version;
        } else if (a == "--help" || a == "-h") {
            c.mode = RunMode::Help;
        } else if (a == "--probe") {
            // Refuses before reading past the end when --probe is the last argument.
            if (i + 1 >= args.size()) return Refuse("--probe needs a slot number from 1 to 10");
            // Pre-increment consumes the value, so the loop does not see the slot number again as
            // an argument.
            if (!ParseSlotNumber(args[++i], c.probeSlot)) {
                return Refuse("--probe needs a slot number from 1 to 10, not \"" + args[i] + "\"");
            }
            c.mode = RunMode::Probe;
        } else if (a == "--history" || a == "--stats") {
            c.mode = a == "--history" ? RunMode::History : RunMode::Stats;
            const std::string option(a);
            // Up to two dates follow; anything else is the next option.
            for (std::string* bound : {&c.historyFrom, &c.historyTo}) {
                // Zero, one or two dates may follow. An argument starting with "-" ends them, so
                // "--history --batch" leaves both bounds open, and a single date sets only
                // historyFrom.
                if (i + 1 >= args.size() || args[i + 1].starts_with("-")) break;
                if (!IsDate(args[++i])) {
                    return Refuse(option + " takes dates as YYYY-MM-DD, not \"" + args[i] + "\"");
                }
                *bound = args[i];
            }
            // Same-width dates compare as text.
            if (!c.historyTo.empty() && c.historyFrom > c.historyTo) {
                // Runs only when a second date was given; with one date, historyFrom stands alone
                // as an open-ended start.
                return Refuse(option + ": the first date (" + c.historyFrom +
                              ") is after the second (" + c.historyTo + ")");
            }
        } else if (a.starts_with("--")) {
            // Runs before the Qt checks, so a mistyped "--platform" is refused rather than passed
            // on to the toolkit.
            return Refuse("unknown option \"" + std::string(a) + "\"");
        } else if (IsQtOptionWithValue(a)) {
            // The flag records that the operator chose the toolkit's platform.
            if (a == "-platform") c.platformChosen = true;
            // Skipping the value keeps it from being read as an argument of ours. When the option
            // comes last, i passes the end and the loop simply stops.
            ++i;  // the window toolkit's option and its value
        } else if (!IsQtFlag(a)) {
            // Handed to the toolkit, a mistyped option would be ignored in silence.
            return Refuse(a.starts_with("-") ? "unknown option \"" + std::string(a) + "\""
                                             : "unexpected argument \"" + std::string(a) + "\"");
        }
    }
    // Reached only when every argument was accepted, so mode is never Error here and stays Station
    // when no mode option was given.
    return c;
}

// The folder rule and the slot range stated here are only text; parsing and configuration code
// decide the real behaviour.
std::string UsageText() {
    return "Usage: karvelo [option]\n"
           "\n"
           "The measurement data acquisition station. Without an option it opens its\n"
           "window and measures with the configuration (karvelo.cfg and karvelo1.cfg\n"
           "to karvelo5.cfg) of its configuration folder: beside the program file when\n"
           "the program has a folder of its own that the user may write and nobody\n"
           "else may, else ~/.config/karvelo/ ($XDG_CONFIG_HOME/karvelo/).\n"
           "--show-config prints the folder as ConfigDir.\n"
           "\n"
           "Options:\n"
           "  --batch          unattended: message boxes go to standard error as\n"
           "                   \"CAPTION: text\" and are answered with OK, file and\n"
           "                   folder choosers are cancelled\n"
           "  --show-config    load the configuration as the station does at start,\n"
           "                   print every setting as Name=value and exit\n"
           "  --probe N        open all devices, request and read slot N (1 to 10)\n"
           "                   once, print the results, close the devices and exit;\n"
           "                   exit status 1 when the slot is not in use or its port\n"
           "                   could not be used\n"
           "  --history [FROM [TO]]\n"
           "                   print the records of the record journal (records.sqlite\n"
           "                   in the configuration folder) as the lines of a\n"
           "                   \"*.csv multi\" file, oldest first, and exit; FROM and TO\n"
           "                   (YYYY-MM-DD, both included) choose the days by the\n"
           "                   records' UTC date\n"
           "  --stats [FROM [TO]]\n"
           "                   print, from the record journal, each slot's number of\n"
           "                   readings, mean, standard deviation, minimum and maximum,\n"
           "                   and with limits Cp, Cpk and the readings out of\n"
           "                   tolerance, as a table, and exit; \"-\" marks a figure\n"
           "                   that has no value; FROM and TO as for --history\n"
           "  --version        print the version banner and exit\n"
           "  --help           print this text and exit\n"
           "\n"
           "Window toolkit options such as \"-platform offscreen\" are accepted too.\n";
}

}  // namespace karvelo::app

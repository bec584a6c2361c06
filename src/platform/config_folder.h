#pragma once
// Where the station keeps its configuration. A program in a folder of its own
// that it may write (a portable install, the demo) keeps it beside itself. An
// installed program (a system folder such as /usr/bin, or any folder this
// user may not write) keeps it in the user's configuration folder,
// $XDG_CONFIG_HOME/karvelo/ (default ~/.config/karvelo/), created on first
// start with the defaults a site ships beside the program or in /etc/karvelo/.
// The folder beside the program is only used when nobody but this user and
// root can have put or changed the settings there (platform/trusted_path.h):
// a karvelo.cfg planted in a folder anyone may write would otherwise choose
// the libraries and files of whoever starts the station.

#include <string>
#include <vector>

namespace karvelo::platform {

// The site's folder of default settings; also the configuration folder of a
// user without a home whose program folder may not be trusted.
inline constexpr const char* kSiteConfigFolder = "/etc/karvelo";

// What the choice depends on, read from the process by CurrentFolderFacts.
struct FolderFacts {
    std::string programDir;  // without a trailing '/'
    bool programDirWritable = false;
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME, may be empty
    std::string home;           // $HOME, else the password database's
    // Why the program folder or a settings file in it may not be trusted;
    // empty when they may.
    std::string programDirDistrust = {};
};

// The facts of this process for a program in `programDir`, whose settings
// files there are `settingsFiles` (names; those that do not exist do not
// count).
FolderFacts CurrentFolderFacts(const std::string& programDir,
                               const std::vector<std::string>& settingsFiles = {});

// The configuration folder for these facts, ending in '/'.
std::string ConfigFolderFor(const FolderFacts& facts);

// True when the configuration stays beside the program.
bool KeepsConfigBesideProgram(const FolderFacts& facts);

// The line to say when the program folder would hold the configuration but
// may not be trusted: "not using <dir> as the configuration folder: <reason>;
// using <folder> instead". Empty otherwise.
std::string RefusedProgramFolderNotice(const FolderFacts& facts);

// Creates `folder` (and its parents) when it does not exist and then copies
// into it, once, each of `files` that the first of `sources` holding it has.
// A file another user could have planted or changed is not copied ("not
// copying default settings from <source>: <reason>") and the next source is
// looked at instead. A folder that exists is left as it is: nothing is ever
// overwritten, and a file the user removed does not come back. Returns what
// went wrong, one line per problem, empty when all is well.
std::string PrepareConfigFolder(const std::string& folder, const std::vector<std::string>& sources,
                                const std::vector<std::string>& files);

}  // namespace karvelo::platform

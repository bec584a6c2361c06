#pragma once
// The program folder as a technician lays it out, in a fresh temporary folder:
// the karvelo binary, the vendor libraries it loads from beside itself (here
// the simulators of them) and, once a test writes it, its karvelo.cfg.

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace karvelo::testing {

class Installation : public TempDir {
  public:
    Installation() { std::filesystem::copy_file(KARVELO_BINARY, program()); }

    std::string program() const { return file("karvelo"); }

#ifdef KARVELO_SIM_DIR
    // Puts the simulator library `library` beside the program, as `as` when
    // given (a library under another one's name).
    void AddLibrary(const std::string& library, const std::string& as = {}) const {
        std::filesystem::copy_file(std::string(KARVELO_SIM_DIR) + "/" + library,
                                   file(as.empty() ? library : as),
                                   std::filesystem::copy_options::overwrite_existing);
    }
#endif
};

}  // namespace karvelo::testing

#pragma once
// The tests' own plug-in binary in a bundle of a test's own, loaded fresh:
// each copy is a file of its own, so the system loads it apart and its
// plug-ins start unloaded and switched on.
#include "plugins/ofx/binaries.h"
#include "plugins/ofx/describe.h"
#include "plugins/ofx/host.h"
#include "plugins/ofx/plugin/probes.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <dlfcn.h>

namespace tarn::ofx::testing {

const char* testPluginBinary();
// The second binary (plug-ins written the way published ones are) and the
// library it needs beside it.
const char* standardPluginBinary();
const char* besideLibrary();

// Plug-in indices of the test binary.
enum TestPlugin {
  kEveryParam = 0,
  kCrasher = 1,
  kOtherApi = 2,
  kTransition = 3,
  kSlow = 4,
  kOverlay = 5,
  kMissingSuite = 6,
  kMenus = 7,
  kTint = 8
};

// <folder>/Test.ofx.bundle/Contents/Linux-x86-64/Test.ofx; returns the binary.
inline std::string makeBundle(const std::filesystem::path& folder,
                              const std::string& name = "Test.ofx.bundle") {
  const std::filesystem::path binaries = folder / name / "Contents" / "Linux-x86-64";
  std::filesystem::create_directories(binaries);
  std::filesystem::copy_file(testPluginBinary(), binaries / "Test.ofx",
                             std::filesystem::copy_options::overwrite_existing);
  return (binaries / "Test.ofx").string();
}

// <folder>/<name>/Contents/Linux-x86-64/Standard.ofx, with the library it
// needs beside it unless told not to; returns the binary.
inline std::string makeStandardBundle(const std::filesystem::path& folder, bool withLibrary = true,
                                      const std::string& name = "Standard.ofx.bundle") {
  namespace fs = std::filesystem;
  const fs::path binaries = folder / name / "Contents" / "Linux-x86-64";
  fs::create_directories(binaries);
  fs::copy_file(standardPluginBinary(), binaries / "Standard.ofx",
                fs::copy_options::overwrite_existing);
  if (withLibrary)
    fs::copy_file(besideLibrary(), binaries / fs::path(besideLibrary()).filename(),
                  fs::copy_options::overwrite_existing);
  return (binaries / "Standard.ofx").string();
}

// A binary loaded from a copy of its own.
class FreshBinary {
public:
  FreshBinary() : path_(makeBundle(dir_.path())), binary_(loadBinary(path_)) {}
  Binary& binary() { return binary_; }
  const std::string& path() const { return path_; }
  // Describes plug-in `index`; the refusal's text, empty once described.
  std::string describe(int index) {
    std::string error;
    return describePlugin(path_, index, &error) ? std::string() : error;
  }
  Plugin& plugin(int index) { return *binary_.plugins.at(std::size_t(index)); }
  // Tells plug-ins 1 and 5 of this copy what to do in an action.
  void fault(const char* action, int kind) {
    using Fn = void (*)(const char*, int);
    auto fn = reinterpret_cast<Fn>(::dlsym(binary_.module, "TestPluginFault"));
    ASSERT_NE(fn, nullptr);
    fn(action, kind);
  }
  // One of the test binary's own exports, null when absent.
  template <class Fn> Fn exported(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(binary_.module, name));
  }
  int exportCalls() {
    using Fn = int (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(binary_.module, "TestPluginExportCalls"));
    return fn ? fn() : -1;
  }

private:
  tarn::testing::TempDir dir_;
  std::string path_;
  Binary& binary_;
};

// An instance of a described plug-in serving the project effect `owner`.
inline std::unique_ptr<ImageEffect> makeInstance(Plugin& plugin, core::ObjectId owner,
                                                 int width = 8, int height = 4) {
  auto instance = std::make_unique<ImageEffect>();
  instance->copyFrom(*plugin.contextDescriptor);
  instance->setUpInstance(plugin, width, height, 1.0, 24.0);
  instance->owner = owner;
  return instance;
}

} // namespace tarn::ofx::testing

// zol_last_error: why a context could not be made, per thread.
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/tflite_builder.h"
#include "zol/api.h"

namespace {

// Points ZOL_MODEL_DIR elsewhere for one test.
class ModelDir {
 public:
  // The old value is saved before it is overwritten. The environment is shared by the whole
  // process, so every thread sees the change until the destructor runs.
  explicit ModelDir(const std::string& dir) {
    const char* old = std::getenv("ZOL_MODEL_DIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("ZOL_MODEL_DIR", dir.c_str(), 1);
  }
  ~ModelDir() {
    // The destructor restores the saved value if there was one and otherwise unsets the variable.
    if (had_) ::setenv("ZOL_MODEL_DIR", old_.c_str(), 1);
    else ::unsetenv("ZOL_MODEL_DIR");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(LastError, SaysWhyAContextWasRefused) {
  struct Case {
    const char* tag;
    bool write_broken;
    const char* expected;
  };
  // An empty directory gives a message that the compiled model could not be loaded. A three-byte
  // bundle gives a message that names both model.tflite and bokeh.mlmodelc.
  const Case cases[] = {
      {"missing", false, "Could not load bokeh.mlmodelc in the bundle resource"},
      {"broken", true, "model.tflite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // Each case gets its own temporary directory, so one case's bundle cannot leak into the other.
    const std::string dir = zol::test::make_temp_dir(std::string("last_error_") + c.tag);
    if (c.write_broken) zol::test::write_model_bundle(dir, "bokeh", {1, 2, 3});
    ModelDir scoped(dir);
    EXPECT_EQ(zol_create_context(0), nullptr);
    const std::string message = zol_last_error();
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    if (c.write_broken) {
      EXPECT_NE(message.find("bokeh.mlmodelc"), std::string::npos) << message;
    }
  }
}

// The failure happens on this thread. A thread that has not failed reads an empty string, while
// this thread's message mentions bokeh_small for mode 1.
TEST(LastError, BelongsToTheFailingThread) {
  const std::string dir = zol::test::make_temp_dir("last_error_thread");
  ModelDir scoped(dir);
  EXPECT_EQ(zol_create_context(1), nullptr);
  std::string seen_elsewhere = "unset";
  std::thread other([&] { seen_elsewhere = zol_last_error(); });
  other.join();
  EXPECT_EQ(seen_elsewhere, "");
  EXPECT_NE(std::string(zol_last_error()).find("bokeh_small"), std::string::npos);
}

}  // namespace

#ifndef ZOL_ENGINE_TEST_PIPELINES_H
#define ZOL_ENGINE_TEST_PIPELINES_H

#include <string>

namespace zol {
namespace engine {

// The folder in which Process_test_1 looks for its still image: the running
// program's folder, unless a test points it elsewhere. Empty restores the
// program's folder.
void set_still_image_directory(const std::string& directory);

}  // namespace engine
}  // namespace zol

#endif

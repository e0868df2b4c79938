#include "filter/one_euro_step.h"

namespace zol {
namespace filter {
void step_avx2(const StepArrays& s, bool x_primed, bool d_primed) { one_euro_step_any(s, x_primed, d_primed); }
}  // namespace filter
}  // namespace zol

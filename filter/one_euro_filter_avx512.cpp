#include "filter/one_euro_step.h"

namespace zol {
namespace filter {

void fill_avx512(Ops* ops) { ops->step = one_euro_step_any; }

}  // namespace filter
}  // namespace zol

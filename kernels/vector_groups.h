#ifndef ZOL_KERNELS_VECTOR_GROUPS_H
#define ZOL_KERNELS_VECTOR_GROUPS_H

namespace zol {

// Visits the group starts 0, L, 2L, ... of `count` elements with the last
// group moved back to end at `count` (count >= L), so that a row is worked
// in whole vectors only; the last group may overlap the one before it,
// which is harmless for element-wise work.
template <int L, typename Body>
inline void for_groups(int count, Body body) {
  for (int e = 0;; e += L) {
    if (e > count - L) e = count - L;
    body(e);
    if (e + L >= count) break;
  }
}

}  // namespace zol

#endif

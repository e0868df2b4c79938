/*
 * Runs the first subgraph of a TFLite flatbuffer once, taking its operators in stored order and
 * holding every tensor as doubles. Constant buffers are loaded into one Value slot per tensor, and
 * the caller's input fills the subgraph's first input. Each operator then reads its input slots by
 * index and overwrites its first output slot, so a producer must come before its readers. The
 * first output slot is returned, narrowed to float, and any unsupported operator or activation
 * throws std::runtime_error.
 */
#include "reference_interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "support/tflite_builder.h"
#include "tflite_format_generated.h"

namespace zol {
namespace test {

namespace {

namespace tfl = zol::tflite;

// One slot per subgraph tensor, with its shape taken from the file. Operators read only data;
// FLOAT16 constants sit in halves until a DEQUANTIZE copies them into data. set is raised once a
// buffer or an operator has filled the slot.
struct Value {
  std::vector<int> shape;
  std::vector<double> data;
  std::vector<std::int32_t> ints;
  std::vector<float> halves;  // float16 constants, already widened
  bool set = false;
};

// Product of the dimensions: an empty shape (a scalar) gives 1, and any zero dimension gives 0.
std::size_t count_of(const std::vector<int>& shape) {
  std::size_t n = 1;
  for (int d : shape) n *= std::size_t(d);
  return n;
}

// NHWC index.
struct Nhwc {
  int n, h, w, c;
  // The shape must have at least four dimensions, because at() throws std::out_of_range otherwise.
  // n is kept but never enters the offset, so a weight shape such as [out, kh, kw, in] indexes
  // with out as the first coordinate.
  explicit Nhwc(const std::vector<int>& s) : n(s.at(0)), h(s.at(1)), w(s.at(2)), c(s.at(3)) {}
  // Row-major offset. For shape 1x4x5x3, at(0,2,1,0) = ((0*4+2)*5+1)*3+0 = 33.
  std::size_t at(int b, int y, int x, int ch) const { return ((std::size_t(b) * h + y) * w + x) * c + ch; }
};

// Applies a fused activation as a clamp; any kind not listed throws.
double activate(double v, tfl::ActivationFunctionType f) {
  switch (f) {
    case tfl::ActivationFunctionType::NONE: return v;
    case tfl::ActivationFunctionType::RELU: return std::max(v, 0.0);
    case tfl::ActivationFunctionType::RELU_N1_TO_1: return std::min(std::max(v, -1.0), 1.0);
    case tfl::ActivationFunctionType::RELU6: return std::min(std::max(v, 0.0), 6.0);
    default: throw std::runtime_error("reference: activation");
  }
}

// Window placement along one axis: SAME pads (smaller half first) so that
// out = ceil(in / stride); VALID does not pad.
void window(bool same, int in, int kernel, int stride, int dilation, int* out, int* pad_before) {
  // Span of the dilated kernel: kernel 3 with dilation 2 covers 5 input positions. Example: in 7,
  // stride 2, kernel 3. SAME gives out 4 and total padding max(3*2+3-7,0) = 2, so 1 before. VALID
  // gives (7-3)/2+1 = 3.
  const int effective = (kernel - 1) * dilation + 1;
  if (same) {
    *out = (in + stride - 1) / stride;
    *pad_before = std::max((*out - 1) * stride + effective - in, 0) / 2;
  } else {
    *out = (in - effective) / stride + 1;
    *pad_before = 0;
  }
}

// Bilinear source position along one axis, clamped into the input.
void bilinear_source(int o, int in, int out, bool align_corners, bool half_pixel, int* i0, int* i1, double* f) {
  // Example: in 4 and out 8 give scale 0.5. With align_corners and more than one output, the scale
  // is 3/7, so the last output lands exactly on the last input.
  double scale = double(in) / out;
  if (align_corners && out > 1) scale = double(in - 1) / (out - 1);
  // With half-pixel centres, output 0 at scale 0.5 maps to -0.25, and the clamp below moves it to
  // 0.
  double src = half_pixel ? (o + 0.5) * scale - 0.5 : o * scale;
  // The clamp keeps i0 within [0, in-1], and i1 stops at the last index, so the edge pixel
  // repeats.
  src = std::min(std::max(src, 0.0), double(in - 1));
  *i0 = int(std::floor(src));
  *i1 = std::min(*i0 + 1, in - 1);
  *f = src - *i0;
}

}  // namespace

// Shapes are never inferred: each tensor keeps the shape stored in the file, and each output is
// sized from it.
RefTensor reference_run(const std::vector<std::uint8_t>& file, const std::vector<float>& input) {
  const tfl::Model* model = tfl::GetModel(file.data());
  const tfl::SubGraph* sg = model->subgraphs()->Get(0);
  std::vector<Value> v(sg->tensors()->size());
  for (flatbuffers::uoffset_t i = 0; i < sg->tensors()->size(); ++i) {
    const tfl::Tensor* t = sg->tensors()->Get(i);
    v[i].shape.assign(t->shape()->begin(), t->shape()->end());
    // Buffer index 0, or a buffer with no bytes, leaves the slot empty. This is the case for
    // activations and the input.
    const auto* bytes = t->buffer() ? model->buffers()->Get(t->buffer())->data() : nullptr;
    if (!bytes || bytes->size() == 0) continue;
    // The element count comes from the stored shape.
    const std::size_t n = count_of(v[i].shape);
    if (t->type() == tfl::TensorType::FLOAT32) {
      std::vector<float> f(n);
      std::memcpy(f.data(), bytes->data(), n * 4);
      v[i].data.assign(f.begin(), f.end());
    } else if (t->type() == tfl::TensorType::FLOAT16) {
      for (std::size_t k = 0; k < n; ++k) {
        std::uint16_t h;
        std::memcpy(&h, bytes->data() + 2 * k, 2);
        v[i].halves.push_back(half_to_float_reference(h));
      }
    } else if (t->type() == tfl::TensorType::INT32) {
      v[i].ints.resize(n);
      std::memcpy(v[i].ints.data(), bytes->data(), n * 4);
    }
    // A buffer of any other type marks the slot as set but leaves data, ints and halves empty.
    v[i].set = true;
  }
  const int input_index = sg->inputs()->Get(0);
  // The input must already match the stored input shape; a size mismatch throws rather than
  // resizing.
  v[input_index].data.assign(input.begin(), input.end());
  if (v[input_index].data.size() != count_of(v[input_index].shape)) throw std::runtime_error("reference: input");

  for (const tfl::Operator* op : *sg->operators()) {
    const tfl::OperatorCode* code = model->operator_codes()->Get(op->opcode_index());
    // Newer files carry the real code in builtin_code, while the older byte-sized field holds a
    // lower placeholder; older files leave builtin_code at 0. Taking the larger of the two gives
    // the real code in both cases.
    const int builtin = std::max<int>(code->deprecated_builtin_code(), code->builtin_code());
    const auto& ins = *op->inputs();
    Value& out = v[op->outputs()->Get(0)];
    const Value& a = v[ins[0]];
    std::vector<double>& o = out.data;
    // Zero-fills the output to the size of its stored shape before every operator.
    o.assign(count_of(out.shape), 0.0);
    switch (builtin) {
      case kOpDequantize:
        // Replaces the zero fill, so the output size becomes the number of widened halves.
        o.assign(a.halves.begin(), a.halves.end());
        break;
      case kOpConv2D:
      case kOpDepthwiseConv2D: {
        const Value& w = v[ins[1]];
        // An input index of -1 marks a missing bias.
        const bool has_bias = ins.size() > 2 && ins[2] >= 0;
        bool same;
        int sw, sh, dw, dh;
        tfl::ActivationFunctionType act;
        if (builtin == kOpConv2D) {
          const auto* opt = op->builtin_options_as_Conv2DOptions();
          same = opt->padding() == tfl::Padding::SAME, sw = opt->stride_w(), sh = opt->stride_h();
          dw = opt->dilation_w_factor(), dh = opt->dilation_h_factor(), act = opt->fused_activation_function();
        } else {
          const auto* opt = op->builtin_options_as_DepthwiseConv2DOptions();
          same = opt->padding() == tfl::Padding::SAME, sw = opt->stride_w(), sh = opt->stride_h();
          dw = opt->dilation_w_factor(), dh = opt->dilation_h_factor(), act = opt->fused_activation_function();
        }
        const Nhwc in(a.shape), os(out.shape), ws(w.shape);
        int oh, ow, pt, pl;
        window(same, in.h, ws.h, sh, dh, &oh, &pt);
        window(same, in.w, ws.w, sw, dw, &ow, &pl);
        // The computed window must reproduce the stored output height and width.
        if (oh != os.h || ow != os.w) throw std::runtime_error("reference: conv shape");
        // Output channels per input channel. With 8 inputs and 16 outputs the multiplier is 2, so
        // output channel 5 reads input channel 2.
        const int multiplier = os.c / in.c;
        for (int y = 0; y < oh; ++y) {
          for (int x = 0; x < ow; ++x) {
            for (int oc = 0; oc < os.c; ++oc) {
              // The bias is read from data, so it must be a FLOAT32 constant or the output of an
              // earlier operator.
              double sum = has_bias ? v[ins[2]].data[oc] : 0.0;
              for (int ky = 0; ky < ws.h; ++ky) {
                // Input row = output row times stride, minus the top padding, plus the dilated
                // tap. Taps outside the input are skipped, which amounts to zero padding.
                const int iy = y * sh - pt + ky * dh;
                if (iy < 0 || iy >= in.h) continue;
                for (int kx = 0; kx < ws.w; ++kx) {
                  const int ix = x * sw - pl + kx * dw;
                  if (ix < 0 || ix >= in.w) continue;
                  if (builtin == kOpConv2D) {
                    for (int ic = 0; ic < in.c; ++ic) {
                      // Conv weights are laid out as [out channel][ky][kx][in channel].
                      sum += a.data[in.at(0, iy, ix, ic)] * w.data[ws.at(oc, ky, kx, ic)];
                    }
                  } else {
                    // Depthwise weights are laid out as [1][ky][kx][out channel].
                    sum += a.data[in.at(0, iy, ix, oc / multiplier)] * w.data[ws.at(0, ky, kx, oc)];
                  }
                }
              }
              o[os.at(0, y, x, oc)] = activate(sum, act);
            }
          }
        }
        break;
      }
      case kOpCustom: {
        // Convolution2DTransposeBias: each input pixel spreads over a
        // kernel-sized patch of the output, stride apart.
        const Value& w = v[ins[1]];
        const Value& b = v[ins[2]];
        std::int32_t words[3];
        // The first 12 option bytes are read as three int32 values: the padding flag, then stride
        // w, then stride h.
        std::memcpy(words, op->custom_options()->data(), 12);
        const bool same = words[0] == 1;
        const int sw = words[1], sh = words[2];
        const Nhwc in(a.shape), os(out.shape), ws(w.shape);
        // SAME trims max(kernel - stride, 0) / 2 from the start. With kernel 4 and stride 2 that
        // is 1, so input row iy reaches output rows 2*iy-1 to 2*iy+2.
        const int pt = same ? std::max(ws.h - sh, 0) / 2 : 0;
        const int pl = same ? std::max(ws.w - sw, 0) / 2 : 0;
        for (int y = 0; y < os.h; ++y) {
          for (int x = 0; x < os.w; ++x) {
            // Every output starts at its channel's bias; the scatter below adds onto it, and no
            // activation follows.
            for (int oc = 0; oc < os.c; ++oc) o[os.at(0, y, x, oc)] = b.data[oc];
          }
        }
        for (int iy = 0; iy < in.h; ++iy) {
          for (int ix = 0; ix < in.w; ++ix) {
            for (int ky = 0; ky < ws.h; ++ky) {
              const int y = iy * sh + ky - pt;
              if (y < 0 || y >= os.h) continue;
              for (int kx = 0; kx < ws.w; ++kx) {
                const int x = ix * sw + kx - pl;
                if (x < 0 || x >= os.w) continue;
                for (int oc = 0; oc < os.c; ++oc) {
                  for (int ic = 0; ic < in.c; ++ic) {
                    o[os.at(0, y, x, oc)] += a.data[in.at(0, iy, ix, ic)] * w.data[ws.at(oc, ky, kx, ic)];
                  }
                }
              }
            }
          }
        }
        break;
      }
      case kOpAdd:
      case kOpMul: {
        const Value& b = v[ins[1]];
        tfl::ActivationFunctionType act = tfl::ActivationFunctionType::NONE;
        // The options table may be absent, and then no activation is applied.
        if (builtin == kOpAdd && op->builtin_options_as_AddOptions()) {
          act = op->builtin_options_as_AddOptions()->fused_activation_function();
        }
        if (builtin == kOpMul && op->builtin_options_as_MulOptions()) {
          act = op->builtin_options_as_MulOptions()->fused_activation_function();
        }
        // Right-aligned shapes padded to rank 4; a dimension of 1 repeats.
        auto pad4 = [](std::vector<int> s) {
          while (s.size() < 4) s.insert(s.begin(), 1);
          return s;
        };
        // Example: shape [3] becomes [1,1,1,3].
        const std::vector<int> sa = pad4(a.shape), sb = pad4(b.shape), so = pad4(out.shape);
        for (int i0 = 0; i0 < so[0]; ++i0) {
          for (int i1 = 0; i1 < so[1]; ++i1) {
            for (int i2 = 0; i2 < so[2]; ++i2) {
              for (int i3 = 0; i3 < so[3]; ++i3) {
                auto index = [&](const std::vector<int>& s) {
                  // A size-1 dimension always reads index 0. For a of [1,4,4,8] and b of
                  // [1,1,1,8], b is indexed by channel alone. Any other dimension must equal the
                  // output's.
                  const int j[4] = {s[0] == 1 ? 0 : i0, s[1] == 1 ? 0 : i1, s[2] == 1 ? 0 : i2, s[3] == 1 ? 0 : i3};
                  return ((std::size_t(j[0]) * s[1] + j[1]) * s[2] + j[2]) * s[3] + j[3];
                };
                const double x = a.data[index(sa)], y = b.data[index(sb)];
                o[index(so)] = activate(builtin == kOpAdd ? x + y : x * y, act);
              }
            }
          }
        }
        break;
      }
      case kOpHardSwish:
        for (std::size_t i = 0; i < o.size(); ++i) {
          const double x = a.data[i];
          // Hard swish, x * relu6(x+3) / 6; for example x = 1 gives 4/6 ≈ 0.667.
          o[i] = x * std::min(std::max(x + 3.0, 0.0), 6.0) / 6.0;
        }
        break;
      case kOpLogistic:
        // Like the other element-wise cases, this loops over the output's size and reads the input
        // at the same flat index.
        for (std::size_t i = 0; i < o.size(); ++i) o[i] = 1.0 / (1.0 + std::exp(-a.data[i]));
        break;
      case kOpRelu:
        for (std::size_t i = 0; i < o.size(); ++i) o[i] = std::max(a.data[i], 0.0);
        break;
      case kOpRelu6:
        for (std::size_t i = 0; i < o.size(); ++i) o[i] = std::min(std::max(a.data[i], 0.0), 6.0);
        break;
      case kOpAveragePool2D: {
        // Padded positions do not count in the average.
        const auto* opt = op->builtin_options_as_Pool2DOptions();
        const Nhwc in(a.shape), os(out.shape);
        int oh, ow, pt, pl;
        const bool same = opt->padding() == tfl::Padding::SAME;
        // Pooling windows are never dilated, so dilation is passed as 1.
        window(same, in.h, opt->filter_height(), opt->stride_h(), 1, &oh, &pt);
        window(same, in.w, opt->filter_width(), opt->stride_w(), 1, &ow, &pl);
        if (oh != os.h || ow != os.w) throw std::runtime_error("reference: pool shape");
        for (int y = 0; y < oh; ++y) {
          for (int x = 0; x < ow; ++x) {
            for (int c = 0; c < in.c; ++c) {
              double sum = 0;
              // n counts only in-range taps. A 3x3 SAME window at a corner covers 4 pixels and
              // divides by 4.
              int n = 0;
              for (int ky = 0; ky < opt->filter_height(); ++ky) {
                const int iy = y * opt->stride_h() - pt + ky;
                if (iy < 0 || iy >= in.h) continue;
                for (int kx = 0; kx < opt->filter_width(); ++kx) {
                  const int ix = x * opt->stride_w() - pl + kx;
                  if (ix < 0 || ix >= in.w) continue;
                  sum += a.data[in.at(0, iy, ix, c)];
                  ++n;
                }
              }
              o[os.at(0, y, x, c)] = activate(sum / n, opt->fused_activation_function());
            }
          }
        }
        break;
      }
      case kOpMean: {
        // Averages each channel over the height and width of batch 0 and writes to o[c], so the
        // output is laid out by channel alone.
        const Nhwc in(a.shape);
        for (int c = 0; c < in.c; ++c) {
          double sum = 0;
          for (int y = 0; y < in.h; ++y) {
            for (int x = 0; x < in.w; ++x) sum += a.data[in.at(0, y, x, c)];
          }
          o[c] = sum / (double(in.h) * in.w);
        }
        break;
      }
      case kOpResizeBilinear: {
        const auto* opt = op->builtin_options_as_ResizeBilinearOptions();
        const Nhwc in(a.shape), os(out.shape);
        for (int y = 0; y < os.h; ++y) {
          int y0, y1;
          double fy;
          bilinear_source(y, in.h, os.h, opt->align_corners(), opt->half_pixel_centers(), &y0, &y1, &fy);
          for (int x = 0; x < os.w; ++x) {
            int x0, x1;
            double fx;
            bilinear_source(x, in.w, os.w, opt->align_corners(), opt->half_pixel_centers(), &x0, &x1, &fx);
            for (int c = 0; c < in.c; ++c) {
              // Blends horizontally along the two source rows, then vertically with fy.
              const double top = a.data[in.at(0, y0, x0, c)] * (1 - fx) + a.data[in.at(0, y0, x1, c)] * fx;
              const double bottom = a.data[in.at(0, y1, x0, c)] * (1 - fx) + a.data[in.at(0, y1, x1, c)] * fx;
              o[os.at(0, y, x, c)] = top * (1 - fy) + bottom * fy;
            }
          }
        }
        break;
      }
      default:
        // Unknown operators throw, naming the resolved code.
        throw std::runtime_error("reference: operator " + std::to_string(builtin));
    }
    out.set = true;
  }
  const Value& result = v[sg->outputs()->Get(0)];
  RefTensor tensor;
  tensor.shape = result.shape;
  // Doubles are narrowed to float only here, at the very end.
  tensor.data.assign(result.data.begin(), result.data.end());
  return tensor;
}

}  // namespace test
}  // namespace zol

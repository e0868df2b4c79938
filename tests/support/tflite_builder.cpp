/*
 * Builds small TensorFlow Lite model files in memory. Tensors, constant buffers and operators are
 * recorded as plain structs in call order, and their positions in those lists are the handles
 * passed between calls. finish then serialises everything with the flatbuffers builder into a
 * single "main" subgraph. Next to the builder sit half-precision conversion helpers, helpers that
 * place a model file inside a .mlmodelc folder, and a ready-made per-pixel logistic network built
 * from these pieces. Handles are only indices, so they mean something only within the builder that
 * returned them.
 */
#include "support/tflite_builder.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

#include <unistd.h>

#include "tflite_format_generated.h"

namespace zol {
namespace test {

namespace tfl = zol::tflite;

std::uint16_t float_to_half(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Moves the float's sign bit from bit 31 to bit 15.
  const std::uint16_t sign = std::uint16_t((bits >> 16) & 0x8000u);
  const float magnitude = std::fabs(value);
  // NaN keeps its sign and gets the quiet-NaN pattern with the top mantissa bit set.
  if (std::isnan(value)) return std::uint16_t(sign | 0x7e00u);
  // 65504 is the largest finite half and the next step would be 65536; from the midpoint 65520 up,
  // round-to-nearest-even gives infinity.
  if (magnitude >= 65520.0f) return std::uint16_t(sign | 0x7c00u);  // rounds to infinity
  // 6.103515625e-05 is 2^-14, the smallest normal half. A value that rounds up to 1024 units of
  // 2^-24 produces the bits 0x0400, which is exactly that smallest normal, so the carry is encoded
  // correctly.
  if (magnitude < 6.103515625e-05f) {
    // Subnormal: multiples of 2^-24, rounded to nearest even by rint.
    return std::uint16_t(sign | std::uint16_t(std::nearbyint(std::ldexp(magnitude, 24))));
  }
  int exponent;
  const float fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
  // 11 significant bits: fraction * 2^11 in [1024, 2048).
  float significand = std::nearbyint(std::ldexp(fraction, 11));
  // Rounding can carry the significand up to 2048, for example for a fraction just under 1.
  // Dividing by two means setting 1024 and raising the exponent. The infinity check above keeps
  // the result at or below biased exponent 30.
  if (significand == 2048.0f) {
    significand = 1024.0f;
    ++exponent;
  }
  // frexp's exponent is one more than the IEEE exponent, because its fraction lies in [0.5, 1),
  // hence the -1; 15 is the half bias. For example, 1.0 gives fraction 0.5 and exponent 1, so the
  // significand is 1024, the biased exponent 15, and the result 0x3c00.
  const int biased = exponent - 1 + 15;
  // Subtracting 1024 drops the implicit leading bit, leaving the 10 stored mantissa bits.
  return std::uint16_t(sign | (biased << 10) | (int(significand) - 1024));
}

// Decodes by arithmetic rather than by reinterpreting bits, which makes it an independent check on
// float_to_half and on the runtime's conversion.
float half_to_float_reference(std::uint16_t half) {
  const int exponent = (half >> 10) & 0x1f;
  const int mantissa = half & 0x3ff;
  float magnitude;
  if (exponent == 0) {
    // Exponent field 0 holds zero and the subnormals, mantissa * 2^-24.
    magnitude = std::ldexp(float(mantissa), -24);
  } else if (exponent == 31) {
    magnitude = mantissa ? NAN : INFINITY;
  } else {
    // (1024 + m) * 2^(e-25) equals 1.m * 2^(e-15). For example, 0x3c00 has e = 15 and m = 0,
    // giving 1024 * 2^-10 = 1.
    magnitude = std::ldexp(float(mantissa + 1024), exponent - 25);
  }
  // The sign is applied last, so 0x8000 gives -0.0 and NaN also carries the sign.
  return (half & 0x8000) ? -magnitude : magnitude;
}

// Because the sentinel is pushed first, every index that buffer() returns is at least 1, and index
// 0 is what tensor() gives tensors without data.
TfliteBuilder::TfliteBuilder() { buffers_.emplace_back(); }  // buffer 0: the empty sentinel

// The bytes are kept exactly as given and are never checked against any tensor's shape or type.
int TfliteBuilder::buffer(const std::vector<std::uint8_t>& bytes) {
  buffers_.push_back(bytes);
  return int(buffers_.size() - 1);
}

// The buffer index is stored unchecked, so a tensor can point past the end of buffers_ on purpose.
int TfliteBuilder::rawTensor(const std::string& name, const std::vector<int>& shape, int type, std::uint32_t buffer) {
  tensors_.push_back({name, shape, type, buffer});
  return int(tensors_.size() - 1);
}

int TfliteBuilder::tensor(const std::string& name, const std::vector<int>& shape, int type) {
  return rawTensor(name, shape, type, 0);
}

// The floats are copied in host byte order, and the shape is not checked against values.size().
int TfliteBuilder::constant(const std::string& name, const std::vector<int>& shape, const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return rawTensor(name, shape, kFloat32, std::uint32_t(buffer(bytes)));
}

int TfliteBuilder::constantHalf(const std::string& name, const std::vector<int>& shape,
                                const std::vector<float>& values) {
  // Two bytes a value, each rounded to nearest even by float_to_half.
  std::vector<std::uint8_t> bytes(values.size() * 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint16_t h = float_to_half(values[i]);
    std::memcpy(&bytes[2 * i], &h, 2);
  }
  // The float16 tensor keeps the given name and the float32 result is named name + "_dequantize".
  // The DEQUANTIZE operator is recorded right away, so in ops_ it comes before any operator later
  // built on the returned tensor.
  const int half = rawTensor(name, shape, kFloat16, std::uint32_t(buffer(bytes)));
  const int full = tensor(name + "_dequantize", shape);
  builtin(kOpDequantize, {half}, {full});
  return full;
}

int TfliteBuilder::constantInt32(const std::string& name, const std::vector<int>& shape,
                                 const std::vector<std::int32_t>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return rawTensor(name, shape, kInt32, std::uint32_t(buffer(bytes)));
}

// The inputs are ordered input, weights, bias. The options tag Conv2DOptions is what makes finish
// write a Conv2DOptions table from the padding, stride, activation and dilation fields.
void TfliteBuilder::conv2d(int input, int weights, int bias, int output, int padding, int stride_w, int stride_h,
                           int activation, int dilation_w, int dilation_h) {
  OpRecord op;
  op.code = kOpConv2D;
  op.inputs = {input, weights, bias};
  op.outputs = {output};
  op.options = int(tfl::BuiltinOptions::Conv2DOptions);
  op.padding = padding, op.stride_w = stride_w, op.stride_h = stride_h, op.activation = activation;
  op.dilation_w = dilation_w, op.dilation_h = dilation_h;
  ops_.push_back(op);
}

// Same layout as conv2d; depth_multiplier is written only into the DepthwiseConv2DOptions table.
void TfliteBuilder::depthwiseConv2d(int input, int weights, int bias, int output, int padding, int stride_w,
                                    int stride_h, int depth_multiplier, int activation, int dilation_w,
                                    int dilation_h) {
  OpRecord op;
  op.code = kOpDepthwiseConv2D;
  op.inputs = {input, weights, bias};
  op.outputs = {output};
  op.options = int(tfl::BuiltinOptions::DepthwiseConv2DOptions);
  op.padding = padding, op.stride_w = stride_w, op.stride_h = stride_h, op.activation = activation;
  op.dilation_w = dilation_w, op.dilation_h = dilation_h, op.depth_multiplier = depth_multiplier;
  ops_.push_back(op);
}

void TfliteBuilder::add(int a, int b, int output, int activation) {
  OpRecord op;
  op.code = kOpAdd;
  op.inputs = {a, b};
  op.outputs = {output};
  op.options = int(tfl::BuiltinOptions::AddOptions);
  op.activation = activation;
  ops_.push_back(op);
}

void TfliteBuilder::mul(int a, int b, int output, int activation) {
  OpRecord op;
  op.code = kOpMul;
  op.inputs = {a, b};
  op.outputs = {output};
  op.options = int(tfl::BuiltinOptions::MulOptions);
  op.activation = activation;
  ops_.push_back(op);
}

void TfliteBuilder::averagePool2d(int input, int output, int padding, int stride_w, int stride_h, int filter_w,
                                  int filter_h, int activation) {
  OpRecord op;
  op.code = kOpAveragePool2D;
  op.inputs = {input};
  op.outputs = {output};
  op.options = int(tfl::BuiltinOptions::Pool2DOptions);
  op.padding = padding, op.stride_w = stride_w, op.stride_h = stride_h, op.activation = activation;
  op.filter_w = filter_w, op.filter_h = filter_h;
  ops_.push_back(op);
}

// axes is a tensor handle, usually made with constantInt32, and flag_a carries keep_dims into
// ReducerOptions.
void TfliteBuilder::mean(int input, int axes, int output, bool keep_dims) {
  OpRecord op;
  op.code = kOpMean;
  op.inputs = {input, axes};
  op.outputs = {output};
  op.options = int(tfl::BuiltinOptions::ReducerOptions);
  op.flag_a = keep_dims;
  ops_.push_back(op);
}

// size is a tensor handle holding the output height and width; flag_a is align_corners and flag_b
// is half_pixel_centers.
void TfliteBuilder::resizeBilinear(int input, int size, int output, bool align_corners, bool half_pixel_centers) {
  OpRecord op;
  op.code = kOpResizeBilinear;
  op.inputs = {input, size};
  op.outputs = {output};
  op.options = int(tfl::BuiltinOptions::ResizeBilinearOptions);
  op.flag_a = align_corners;
  op.flag_b = half_pixel_centers;
  ops_.push_back(op);
}

void TfliteBuilder::transposeConvBias(int input, int weights, int bias, int output, int padding, int stride_w,
                                      int stride_h) {
  // The custom options are three 32-bit integers in host order, 12 bytes in all. padding is copied
  // as given, so callers pass this operator's own numbers (1 SAME, 2 VALID) rather than
  // PaddingCode.
  const std::int32_t words[3] = {padding, stride_w, stride_h};
  std::vector<std::uint8_t> options(sizeof words);
  std::memcpy(options.data(), words, sizeof words);
  custom("Convolution2DTransposeBias", {input, weights, bias}, {output}, options);
}

// Builtin options stay 0, so no options table is written. The custom_options bytes go into the
// file unchanged, and the name is part of the operator-code key in finish.
void TfliteBuilder::custom(const std::string& code, const std::vector<int>& inputs, const std::vector<int>& outputs,
                           const std::vector<std::uint8_t>& options) {
  OpRecord op;
  op.code = kOpCustom;
  op.custom = code;
  op.inputs = inputs;
  op.outputs = outputs;
  op.custom_options = options;
  ops_.push_back(op);
}

// No options table is written; an operator the runtime does not know can still be recorded by its
// number.
void TfliteBuilder::builtin(int code, const std::vector<int>& inputs, const std::vector<int>& outputs) {
  OpRecord op;
  op.code = code;
  op.inputs = inputs;
  op.outputs = outputs;
  ops_.push_back(op);
}

// flatbuffers needs children built before their parents, so the order is buffers, then tensors,
// then operator codes and operators, then the subgraph, then the model. The method is const and
// builds a fresh builder each time, so it can be called again after more records are added.
std::vector<std::uint8_t> TfliteBuilder::finish(const std::vector<int>& inputs,
                                                const std::vector<int>& outputs) const {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<tfl::Buffer>> buffers;
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    // Buffer 0 is written without a data vector; every other buffer gets a data vector, even an
    // empty one.
    buffers.push_back(i == 0 ? tfl::CreateBuffer(fbb) : tfl::CreateBufferDirect(fbb, &buffers_[i]));
  }
  std::vector<flatbuffers::Offset<tfl::Tensor>> tensors;
  for (const TensorRecord& t : tensors_) {
    tensors.push_back(
        tfl::CreateTensorDirect(fbb, &t.shape, static_cast<tfl::TensorType>(t.type), t.buffer, t.name.c_str()));
  }
  // Operator codes are shared by (builtin number, custom name). The first operator with a given
  // key adds a code, and later ones reuse its index. For example, conv2d, logistic, conv2d gives
  // the codes [CONV_2D, LOGISTIC] and opcode indices 0, 1, 0.
  std::map<std::pair<int, std::string>, std::uint32_t> code_index;
  std::vector<flatbuffers::Offset<tfl::OperatorCode>> codes;
  std::vector<flatbuffers::Offset<tfl::Operator>> operators;
  for (const OpRecord& op : ops_) {
    const auto key = std::make_pair(op.code, op.custom);
    if (!code_index.count(key)) {
      code_index[key] = std::uint32_t(codes.size());
      // The older code field is 8-bit, so numbers from 127 up are written there as 127, with the
      // full number in builtin_code; every code is version 1.
      codes.push_back(tfl::CreateOperatorCodeDirect(fbb, std::int8_t(op.code < 127 ? op.code : 127),
                                                    op.custom.empty() ? nullptr : op.custom.c_str(), 1, op.code));
    }
    const auto padding = static_cast<tfl::Padding>(op.padding);
    const auto activation = static_cast<tfl::ActivationFunctionType>(op.activation);
    flatbuffers::Offset<void> options = 0;
    // Only the option types with a case get a table. For any other tag, including 0, the offset
    // stays 0, and the operator still carries op.options as its union type.
    switch (static_cast<tfl::BuiltinOptions>(op.options)) {
      case tfl::BuiltinOptions::Conv2DOptions:
        options = tfl::CreateConv2DOptions(fbb, padding, op.stride_w, op.stride_h, activation, op.dilation_w,
                                           op.dilation_h)
                      .Union();
        break;
      case tfl::BuiltinOptions::DepthwiseConv2DOptions:
        options = tfl::CreateDepthwiseConv2DOptions(fbb, padding, op.stride_w, op.stride_h, op.depth_multiplier,
                                                    activation, op.dilation_w, op.dilation_h)
                      .Union();
        break;
      case tfl::BuiltinOptions::Pool2DOptions:
        options = tfl::CreatePool2DOptions(fbb, padding, op.stride_w, op.stride_h, op.filter_w, op.filter_h,
                                           activation)
                      .Union();
        break;
      case tfl::BuiltinOptions::AddOptions:
        options = tfl::CreateAddOptions(fbb, activation).Union();
        break;
      case tfl::BuiltinOptions::MulOptions:
        options = tfl::CreateMulOptions(fbb, activation).Union();
        break;
      case tfl::BuiltinOptions::ResizeBilinearOptions:
        options = tfl::CreateResizeBilinearOptions(fbb, op.flag_a, op.flag_b).Union();
        break;
      case tfl::BuiltinOptions::ReducerOptions:
        options = tfl::CreateReducerOptions(fbb, op.flag_a).Union();
        break;
      default:
        break;
    }
    operators.push_back(tfl::CreateOperatorDirect(fbb, code_index[key], &op.inputs, &op.outputs,
                                                  static_cast<tfl::BuiltinOptions>(op.options), options,
                                                  op.custom_options.empty() ? nullptr : &op.custom_options));
  }
  std::vector<flatbuffers::Offset<tfl::SubGraph>> subgraphs = {
      tfl::CreateSubGraphDirect(fbb, &tensors, &inputs, &outputs, &operators, "main")};
  // Schema version 3 plus a description string.
  const auto model = tfl::CreateModelDirect(fbb, 3, &codes, &subgraphs, "zol test network", &buffers);
  tfl::FinishModelBuffer(fbb, model);
  // The bytes are copied out because they live in fbb's memory, which is freed when fbb goes out
  // of scope.
  return std::vector<std::uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

std::string make_temp_dir(const std::string& tag) {
  // The atomic counter makes names unique across calls and threads within a process, and the pid
  // keeps concurrent test processes apart.
  static std::atomic<int> counter{0};
  const std::string dir = std::string(ZOL_TEST_OUTPUT_DIR) + "/tmp_" + tag + "_" + std::to_string(::getpid()) + "_" +
                          std::to_string(counter++);
  ::mkdir(ZOL_TEST_OUTPUT_DIR, 0755);
  // EEXIST is accepted, so a folder already present under the same name is returned as it is.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + dir);
  return dir;
}

std::string write_model_bundle(const std::string& dir, const std::string& name,
                               const std::vector<std::uint8_t>& bytes) {
  const std::string folder = dir + "/" + name + ".mlmodelc";
  ::mkdir(folder.c_str(), 0755);
  // The mkdir above is unchecked; if the folder is missing, the open fails and the check below
  // throws. trunc replaces an earlier model.
  std::ofstream file(folder + "/model.tflite", std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // The stream state covers both the open and the write.
  if (!file) throw std::runtime_error("cannot write " + folder + "/model.tflite");
  return folder;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  // Reads the whole file byte for byte, through a binary stream.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Weights of shape [1, 1, 1, 3] are one output channel, a 1x1 kernel and three input channels, so
// each output pixel is a R + b G + c B + d. VALID padding with a 1x1 kernel keeps height and
// width. LOGISTIC then maps that value into 0..1.
std::string write_pixel_logistic_model(const std::string& dir, const std::string& name, float a, float b, float c,
                                       float d, int height, int width) {
  TfliteBuilder builder;
  const int input = builder.tensor("input", {1, height, width, 3});
  const int weights = builder.constant("weights", {1, 1, 1, 3}, {a, b, c});
  const int bias = builder.constant("bias", {1}, {d});
  const int logit = builder.tensor("logit", {1, height, width, 1});
  const int output = builder.tensor("output", {1, height, width, 1});
  builder.conv2d(input, weights, bias, logit, kValid, 1, 1);
  builder.builtin(kOpLogistic, {logit}, {output});
  write_model_bundle(dir, name, builder.finish({input}, {output}));
  // Returns dir itself, not the .mlmodelc folder that write_model_bundle returns.
  return dir;
}

}  // namespace test
}  // namespace zol

#ifndef ZOL_TESTS_SUPPORT_TFLITE_BUILDER_H
#define ZOL_TESTS_SUPPORT_TFLITE_BUILDER_H

// Writes small synthetic TensorFlow Lite networks for the tests, with the
// flatbuffers builder and the runtime's own schema: tensors, constant
// buffers (float32, float16 behind DEQUANTIZE, int32), operators with their
// options, custom operators, and raw pieces for building broken files.

#include <cstdint>
#include <string>
#include <vector>

namespace zol {
namespace test {

// File-format numbers.
enum TensorTypeCode : int { kFloat32 = 0, kFloat16 = 1, kInt32 = 2, kUint8 = 3 };
enum PaddingCode : int { kSame = 0, kValid = 1 };
enum ActivationCode : int { kActNone = 0, kActRelu = 1, kActReluN1To1 = 2, kActRelu6 = 3, kActTanh = 4 };
enum OperatorNumber : int {
  kOpAdd = 0,
  kOpAveragePool2D = 1,
  kOpConcatenation = 2,
  kOpConv2D = 3,
  kOpDepthwiseConv2D = 4,
  kOpDequantize = 6,
  kOpLogistic = 14,
  kOpMaxPool2D = 17,
  kOpMul = 18,
  kOpRelu = 19,
  kOpRelu6 = 21,
  kOpReshape = 22,
  kOpResizeBilinear = 23,
  kOpSoftmax = 25,
  kOpCustom = 32,
  kOpMean = 40,
  kOpHardSwish = 117,
};

std::uint16_t float_to_half(float value);  // round to nearest even
float half_to_float_reference(std::uint16_t half);

class TfliteBuilder {
 public:
  TfliteBuilder();

  // A computed tensor (no data).
  int tensor(const std::string& name, const std::vector<int>& shape, int type = kFloat32);
  int constant(const std::string& name, const std::vector<int>& shape, const std::vector<float>& values);
  // Stored as float16 and turned into float32 by a DEQUANTIZE operator, as
  // the converters write weights; returns the float32 tensor.
  int constantHalf(const std::string& name, const std::vector<int>& shape, const std::vector<float>& values);
  int constantInt32(const std::string& name, const std::vector<int>& shape, const std::vector<std::int32_t>& values);
  // Raw pieces for broken files: a buffer with any bytes and a tensor with
  // any buffer index.
  int buffer(const std::vector<std::uint8_t>& bytes);
  int rawTensor(const std::string& name, const std::vector<int>& shape, int type, std::uint32_t buffer);

  void conv2d(int input, int weights, int bias, int output, int padding, int stride_w, int stride_h,
              int activation = kActNone, int dilation_w = 1, int dilation_h = 1);
  void depthwiseConv2d(int input, int weights, int bias, int output, int padding, int stride_w, int stride_h,
                       int depth_multiplier, int activation = kActNone, int dilation_w = 1, int dilation_h = 1);
  void add(int a, int b, int output, int activation = kActNone);
  void mul(int a, int b, int output, int activation = kActNone);
  void averagePool2d(int input, int output, int padding, int stride_w, int stride_h, int filter_w, int filter_h,
                     int activation = kActNone);
  void mean(int input, int axes, int output, bool keep_dims);
  void resizeBilinear(int input, int size, int output, bool align_corners, bool half_pixel_centers);
  // The custom "Convolution2DTransposeBias": padding 1 SAME, 2 VALID.
  void transposeConvBias(int input, int weights, int bias, int output, int padding, int stride_w, int stride_h);
  void custom(const std::string& code, const std::vector<int>& inputs, const std::vector<int>& outputs,
              const std::vector<std::uint8_t>& options);
  // Any builtin operator without options (HARD_SWISH, LOGISTIC, RELU, or an
  // unsupported one).
  void builtin(int code, const std::vector<int>& inputs, const std::vector<int>& outputs);

  std::vector<std::uint8_t> finish(const std::vector<int>& inputs, const std::vector<int>& outputs) const;

 private:
  struct TensorRecord {
    std::string name;
    std::vector<int> shape;
    int type;
    std::uint32_t buffer;
  };
  struct OpRecord {
    int code = 0;
    std::string custom;
    std::vector<int> inputs, outputs;
    int options = 0;  // union type number, 0 none
    int padding = 0, stride_w = 1, stride_h = 1, activation = 0, dilation_w = 1, dilation_h = 1;
    int depth_multiplier = 1, filter_w = 1, filter_h = 1;
    bool flag_a = false, flag_b = false;  // align/half-pixel, keep_dims
    std::vector<std::uint8_t> custom_options;
  };
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::vector<TensorRecord> tensors_;
  std::vector<OpRecord> ops_;
};

// A fresh empty folder under the test output folder.
std::string make_temp_dir(const std::string& tag);
// Writes <dir>/<name>.mlmodelc/model.tflite; returns that .mlmodelc folder.
std::string write_model_bundle(const std::string& dir, const std::string& name,
                               const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);

// A deterministic stand-in for the segmentation network, written as
// <dir>/<name>.mlmodelc: per pixel p = sigmoid(a R + b G + c B + d), a 1x1
// CONV_2D 3->1 followed by LOGISTIC, stored for an input [1, height, width,
// 3] (the runtime rebuilds it at the size it is asked for). R, G, B are what
// the network sees: the tensor's 0..255 values scaled to 0..1. The exact
// output is whatever XNNPACK computes (its sigmoid is an approximation), so
// tests should start from the model's own output rather than re-derive it
// from the formula. Returns dir, the bundle folder to put in ZOL_MODEL_DIR.
std::string write_pixel_logistic_model(const std::string& dir, const std::string& name, float a, float b, float c,
                                       float d, int height = 256, int width = 256);

}  // namespace test
}  // namespace zol

#endif

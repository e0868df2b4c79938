#ifndef ZOL_ENGINE_SIGMOID_MAP_H
#define ZOL_ENGINE_SIGMOID_MAP_H

// Tone curve of the finished mask: entry i is
// floor(255 / (1 + exp(-25 * (i / 255 - 0.6)))), evaluated in double.
// It steepens the soft edge around 153 (0.6 x 255) and never yields 255.
extern const unsigned char SigmoidMap_0d6_25[256];

#endif

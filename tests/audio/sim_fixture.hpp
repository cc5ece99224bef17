// A simulated audio system with a virtual clock for the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "audio/chunk.hpp"
#include "platform/audio/sim/sim_backend.hpp"
#include "support/eventually.hpp"
#include "test_support.hpp"

namespace audio_test {

using namespace std::chrono_literals;
using platform::audio::sim::SimBackend;
using platform::audio::sim::SimEngineScript;

using test_support::eventually;

inline SimEngineScript engine(double rate, std::uint32_t channels = 1) {
  SimEngineScript s;
  s.output = {rate, channels};
  s.input = {rate, channels};
  return s;
}

// Everything a receiver holds right now.
inline std::vector<audio::Chunk> drain(audio::ChunkReceiver& rx) {
  std::vector<audio::Chunk> out;
  while (auto c = rx.try_recv()) out.push_back(std::move(*c));
  return out;
}

inline std::size_t total(const std::vector<audio::Chunk>& cs) {
  std::size_t n = 0;
  for (auto& c : cs) n += c.size();
  return n;
}

}  // namespace audio_test

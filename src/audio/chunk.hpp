// An audio chunk: a block of mono 32-bit float samples at its track's sample rate.
#pragma once

#include <vector>

#include "audio/channel.hpp"

namespace audio {

using Chunk = std::vector<float>;
using ChunkSender = Sender<Chunk>;
using ChunkReceiver = Receiver<Chunk>;
struct StopMessage {};
using StopSender = Sender<StopMessage>;
using StopReceiver = Receiver<StopMessage>;

inline std::pair<ChunkSender, ChunkReceiver> chunk_channel() { return channel<Chunk>(); }
inline std::pair<StopSender, StopReceiver> stop_channel() { return channel<StopMessage>(); }

}  // namespace audio

#include "framework/IPlugBase.h"

#include <cstdio>
#include <cstring>

#include <emmintrin.h>

// ----- delay line --------------------------------------------------------------------

IChannelDelay::IChannelDelay(int numIn, int numOut, int delay)
    : mNumIn(numIn > 0 ? numIn : 0), mNumOut(numOut > 0 ? numOut : 0) {
  SetDelay(delay);
}

// Every call wipes the stored history and restarts at position 0, even if the length is unchanged.
// A negative delay, or one whose buffer would pass the int range in bytes, becomes 0; with two
// inputs the largest accepted delay is 134217727.
void IChannelDelay::SetDelay(int delay) {
  if (delay < 0 || (mNumIn > 0 && delay > 0x7fffffff / 8 / mNumIn))
    delay = 0;
  // The allocation is kept when the delay shrinks: the plug-in changes its latency from the
  // audio thread, and a switch back to a length held before must not touch the heap.
  double* buf = mBuffer.Resize(delay * mNumIn);
  if (!buf && delay * mNumIn > 0)
    delay = 0; // out of memory: no delay rather than a line that overruns
  mDelay = delay;
  mPos = 0;
  if (mBuffer.Get())
    std::memset(mBuffer.Get(), 0, sizeof(double) * static_cast<size_t>(mBuffer.GetSize()));
}

// Reading each cell before overwriting it delays the signal by exactly mDelay samples: with a
// delay of 3, the input of frame 0 comes out at frame 3. A null out only records history. in and
// out must not share a buffer, since the output sample is written before the input sample is read.
void IChannelDelay::Process(double* const* in, double* const* out, int nFrames) noexcept {
  if (mDelay <= 0 || mBuffer.GetSize() < mDelay * mNumIn || !in)
    return;
  const int nCh = mNumIn < mNumOut ? mNumIn : mNumOut;
  double* buf = mBuffer.Get();
  int pos = mPos;
  for (int s = 0; s < nFrames; ++s) {
    for (int c = 0; c < nCh; ++c) {
      // Each input owns a run of mDelay cells and all share one position: with a delay of 4,
      // channel 2 at position 1 uses cell 9.
      const int k = c * mDelay + pos;
      if (out)
        out[c][s] = buf[k];
      buf[k] = in[c][s];
    }
    if (++pos >= mDelay)
      pos = 0;
  }
  mPos = pos;
}

// ----- channel records ---------------------------------------------------------------

void IPlugBase::BuildChannels(const char* channelIOStr) {
  // Each "in-out" pair becomes one record, and the channel counts are the separate maxima: "1-2
  // 2-1" gives two inputs and two outputs. A second call would append another set of channels.
  int maxIn = 0, maxOut = 0;
  const char* p = channelIOStr;
  while (p && *p) {
    while (*p == ' ')
      ++p;
    if (!*p)
      break;
    int nIn = 0, nOut = 0;
    if (std::sscanf(p, "%d-%d", &nIn, &nOut) == 2 && nIn >= 0 && nOut >= 0) {
      IChannelIO* io = new IChannelIO;
      io->mIn = nIn;
      io->mOut = nOut;
      mChannelIO.Add(io);
      maxIn = nIn > maxIn ? nIn : maxIn;
      maxOut = nOut > maxOut ? nOut : maxOut;
    }
    // Skips the whole token whether or not it parsed, so a malformed entry is ignored and the loop
    // still advances.
    while (*p && *p != ' ')
      ++p;
  }

  // The slot tables never resize after this, so mSrc and mDest stay valid.
  double** inSlots = mInData.Resize(maxIn);
  double** outSlots = mOutData.Resize(maxOut);
  // Without a slot table no channel is created, so a channel never exists without a valid mSrc.
  for (int i = 0; i < maxIn && inSlots; ++i) {
    IInputChannel* ch = new IInputChannel;
    ch->mSrc = &inSlots[i];
    *ch->mSrc = nullptr;
    mInChannels.Add(ch);
  }
  for (int i = 0; i < maxOut && outSlots; ++i) {
    IOutputChannel* ch = new IOutputChannel;
    ch->mDest = &outSlots[i];
    *ch->mDest = nullptr;
    mOutChannels.Add(ch);
  }
}

// Needs the channels from BuildChannels; with no inputs it creates nothing. An existing delay line
// is kept.
void IPlugBase::CreateChannelDelay() {
  if (!mDelay && NInChannels() > 0)
    mDelay = new IChannelDelay(NInChannels(), NOutChannels(), Latency());
}

namespace {

// The channel range start..min(start + n, count) - 1, clipped at 0.
struct Range {
  int begin, end;
};
// The sum is formed in 64 bits so that a large start plus n cannot wrap. Start -1, n 3 and count 2
// give 0..1; a start beyond count gives an end below begin, which the loops treat as empty.
Range ClipRange(int start, int n, int count) {
  long long end = static_cast<long long>(start) + n;
  if (end > count)
    end = count;
  return Range{start < 0 ? 0 : start, static_cast<int>(end)};
}

// Samples from one type to the other four at a time: the plain loops are not vectorized at
// -O2, and the conversions of every block are a good part of the plug-in's time. Each lane
// converts as static_cast does; two halves of the baseline's vectors, as a wider vector type
// made the compiler pass every group through the stack.
void Convert(const float* src, double* dst, int n) noexcept {
  int s = 0;
  for (; s + 4 <= n; s += 4) {
    const __m128 in = _mm_loadu_ps(src + s);
    _mm_storeu_pd(dst + s, _mm_cvtps_pd(in));
    _mm_storeu_pd(dst + s + 2, _mm_cvtps_pd(_mm_movehl_ps(in, in)));
  }
  for (; s < n; ++s)
    dst[s] = static_cast<double>(src[s]);
}

void Convert(const double* src, float* dst, int n) noexcept {
  int s = 0;
  for (; s + 4 <= n; s += 4) {
    const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(src + s));
    const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(src + s + 2));
    _mm_storeu_ps(dst + s, _mm_movelh_ps(low, high));
  }
  for (; s < n; ++s)
    dst[s] = static_cast<float>(src[s]);
}

// A host's float channel into the channel's double scratch; silence where it gave none.
void FeedChannel(IInputChannel& ch, const float* src, int nFrames) noexcept {
  double* dst = ch.mScratch.Get();
  const int frames = nFrames < ch.mScratch.GetSize() ? nFrames : ch.mScratch.GetSize();
  if (src)
    Convert(src, dst, frames);
  else if (frames > 0)
    std::memset(dst, 0, sizeof(double) * static_cast<size_t>(frames));
  *ch.mSrc = dst;
}

// The channel's double scratch out to the host's float buffer (none: nothing written).
void RouteChannel(IOutputChannel& ch, float* dest) noexcept {
  *ch.mDest = ch.mScratch.Get();
  ch.mFloatDest = dest;
}

} // namespace

void IPlugBase::ConnectInputs(int start, int n, bool connected) noexcept {
  mConnectedIn = -1;
  const Range r = ClipRange(start, n, NInChannels());
  for (int i = r.begin; i < r.end; ++i) {
    IInputChannel* ch = mInChannels.Get(i);
    ch->mConnected.store(connected, std::memory_order_relaxed);
    if (!connected)
      *ch->mSrc = ch->mScratch.Get();
  }
  int count = 0;
  for (int i = 0; i < NInChannels(); ++i)
    count += InputConnected(i) ? 1 : 0;
  mInputsConnected.store(count, std::memory_order_relaxed);
}

void IPlugBase::ConnectOutputs(int start, int n, bool connected) noexcept {
  mConnectedOut = -1;
  const Range r = ClipRange(start, n, NOutChannels());
  for (int i = r.begin; i < r.end; ++i) {
    IOutputChannel* ch = mOutChannels.Get(i);
    ch->mConnected.store(connected, std::memory_order_relaxed);
    if (!connected)
      *ch->mDest = ch->mScratch.Get();
  }
  int count = 0;
  for (int i = 0; i < NOutChannels(); ++i)
    count += OutputConnected(i) ? 1 : 0;
  mOutputsConnected.store(count, std::memory_order_relaxed);
}

void IPlugBase::ConnectChannels(int nIn, int nOut) noexcept {
  if (nIn == mConnectedIn && nOut == mConnectedOut)
    return;
  ConnectInputs(0, nIn, true);
  ConnectInputs(nIn, NInChannels() - nIn, false);
  ConnectOutputs(0, nOut, true);
  ConnectOutputs(nOut, NOutChannels() - nOut, false);
  mConnectedIn = nIn;
  mConnectedOut = nOut;
}

void IPlugBase::FeedInputs(int start, int n, float** data, int nFrames) noexcept {
  const Range r = ClipRange(start, n, NInChannels());
  int next = 0;
  for (int i = r.begin; i < r.end; ++i) {
    IInputChannel* ch = mInChannels.Get(i);
    if (!ch->mConnected.load(std::memory_order_relaxed))
      continue;
    FeedChannel(*ch, data ? data[next] : nullptr, nFrames);
    ++next;
  }
}

void IPlugBase::RouteOutputs(int start, int n, float** data) noexcept {
  const Range r = ClipRange(start, n, NOutChannels());
  int next = 0;
  for (int i = r.begin; i < r.end; ++i) {
    IOutputChannel* ch = mOutChannels.Get(i);
    if (!ch->mConnected.load(std::memory_order_relaxed))
      continue;
    RouteChannel(*ch, data ? data[next] : nullptr);
    ++next;
  }
}

// Every channel has its buffer, the block fits, and no delay line needs the double inputs.
bool IPlugBase::FloatBuffersOnly(const float* const* inputs, int nIn, float* const* outputs,
                                 int nOut, int nFrames) const noexcept {
  if (nIn < 1 || nOut < 1 || nFrames <= 0 || nFrames > mBlockSize || !inputs || !outputs ||
      (Latency() != 0 && mDelay))
    return false;
  for (int i = 0; i < nIn; ++i)
    if (!inputs[i])
      return false;
  for (int i = 0; i < nOut; ++i)
    if (!outputs[i])
      return false;
  return true;
}

void IPlugBase::ProcessFloatBlock(const float* const* inputs, int nIn, float* const* outputs,
                                  int nOut, int nFrames, bool bypass) noexcept {
  ConnectChannels(nIn, nOut);
  // The connected channels are the first ones: no flag to look at on the way.
  const int ins = nIn < NInChannels() ? nIn : NInChannels();
  const int outs = nOut < NOutChannels() ? nOut : NOutChannels();
  if (!bypass && FloatBuffersOnly(inputs, ins, outputs, outs, nFrames) &&
      ProcessFloatReplacing(inputs, outputs, ins, outs, nFrames))
    return;
  for (int i = 0; i < ins; ++i)
    FeedChannel(*mInChannels.Get(i), inputs ? inputs[i] : nullptr, nFrames);
  for (int i = 0; i < outs; ++i)
    RouteChannel(*mOutChannels.Get(i), outputs ? outputs[i] : nullptr);
  if (bypass)
    BypassBlock(nFrames);
  else
    ProcessBlock(nFrames);
}

// ----- blocks ------------------------------------------------------------------------

void IPlugBase::ConvertOutputs(int nFrames) noexcept {
  for (int i = 0; i < NOutChannels(); ++i) {
    IOutputChannel* ch = mOutChannels.Get(i);
    if (!ch->mConnected.load(std::memory_order_relaxed) || !ch->mFloatDest)
      continue;
    const double* src = ch->mScratch.Get();
    const int frames = nFrames < ch->mScratch.GetSize() ? nFrames : ch->mScratch.GetSize();
    Convert(src, ch->mFloatDest, frames);
    for (int s = frames < 0 ? 0 : frames; s < nFrames; ++s)
      ch->mFloatDest[s] = 0.0f; // beyond the scratch size: nothing was processed
  }
}

void IPlugBase::ProcessBlock(int nFrames) noexcept {
  if (nFrames < 0)
    nFrames = 0;
  const int frames = nFrames < mBlockSize ? nFrames : mBlockSize;
  // Runs before the plug-in so that the line stores the unprocessed input. The null output
  // discards the delayed signal, but BypassBlock finds a filled history when it takes over.
  if (Latency() != 0 && mDelay)
    mDelay->Process(mInData.Get(), nullptr, frames);
  ProcessDoubleReplacing(mInData.Get(), NOutChannels() > 0 ? mOutData.Get() : nullptr, frames);
  ConvertOutputs(nFrames);
}

void IPlugBase::BypassBlock(int nFrames) noexcept {
  if (nFrames < 0)
    nFrames = 0;
  const int frames = nFrames < mBlockSize ? nFrames : mBlockSize;
  double** in = mInData.Get();
  double** out = mOutData.Get();
  const int nIn = NInChannels();
  const int nOut = NOutChannels();
  // The length has to be tested too: Process writes nothing at length 0, and the outputs would
  // keep their old contents. In that case the inputs are copied straight through.
  const bool delayed = Latency() != 0 && mDelay && mDelay->mDelay > 0;
  if (delayed)
    mDelay->Process(in, out, frames);
  // Outputs without a matching input become silent: with one input and two outputs, output 0
  // carries the signal and output 1 is zeroed.
  for (int c = 0; c < nOut && frames > 0; ++c) {
    const bool hasInput = c < nIn && in[c];
    if (delayed && hasInput)
      continue; // written by the delay line
    if (hasInput && !delayed)
      std::memcpy(out[c], in[c], sizeof(double) * static_cast<size_t>(frames));
    else if (out[c])
      std::memset(out[c], 0, sizeof(double) * static_cast<size_t>(frames));
  }
  ConvertOutputs(nFrames);
}

void IPlugBase::ClearScratch() noexcept {
  auto clear = [this](WDL_TypedBuf<double>& buf) {
    const int n = mBlockSize < buf.GetSize() ? mBlockSize : buf.GetSize();
    if (n > 0)
      std::memset(buf.Get(), 0, sizeof(double) * static_cast<size_t>(n));
  };
  for (int i = 0; i < NInChannels(); ++i)
    clear(mInChannels.Get(i)->mScratch);
  for (int i = 0; i < NOutChannels(); ++i)
    clear(mOutChannels.Get(i)->mScratch);
}

// The scratch buffers may move and no lock is taken, so no block may run during this call.
void IPlugBase::SetBlockSize(int n) {
  if (n < 0 || n == mBlockSize)
    return;
  int held = n;
  auto resize = [&held, n](WDL_TypedBuf<double>& buf) {
    buf.Resize(n, true);
    if (buf.GetSize() < held)
      held = buf.GetSize(); // out of memory: never claim more than the buffers hold
    if (buf.Get())
      std::memset(buf.Get(), 0, sizeof(double) * static_cast<size_t>(buf.GetSize()));
  };
  // The buffers move, so every slot is pointed at its channel's new scratch.
  for (int i = 0; i < NInChannels(); ++i) {
    IInputChannel* ch = mInChannels.Get(i);
    resize(ch->mScratch);
    *ch->mSrc = ch->mScratch.Get();
  }
  for (int i = 0; i < NOutChannels(); ++i) {
    IOutputChannel* ch = mOutChannels.Get(i);
    resize(ch->mScratch);
    *ch->mDest = ch->mScratch.Get();
  }
  // This is the smallest size that any channel obtained, and the block methods clamp to it.
  mBlockSize = held;
}

// Changing the latency also clears the delay line, so bypassed audio starts with n samples of
// silence.
void IPlugBase::SetLatency(int n) {
  mLatency.store(n, std::memory_order_relaxed);
  if (mDelay)
    mDelay->SetDelay(n);
}

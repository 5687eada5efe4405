#pragma once
// What the window systems under the layer do differently, where a test has
// to know it. Each fact is the system's own behaviour, not the test's.

namespace facts {

// CreateRoundRectRgn(0, 0, W, H, ...) on Windows leaves out the last column
// and row (a region of W-1 x H-1); the layer's stand-in for it elsewhere
// covers the whole W x H. Wine does what Windows does (its region code says
// so), so this is no Wine difference.
#ifdef _WIN32
constexpr int kRoundRectCut = 1;
#else
constexpr int kRoundRectCut = 0;
#endif

}  // namespace facts

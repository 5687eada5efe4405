#pragma once
// Set-up shared by the program's start and the test driver's.

namespace qtlayer {
void PrepareApplication();
}

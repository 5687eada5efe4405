// The program's entry point on Windows: a program with windows and no
// console, entered with wide characters (-municode).

#include "platform/shared/process.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR, int show) {
    return layer::RunProcess({0, nullptr, instance, previous, show});
}

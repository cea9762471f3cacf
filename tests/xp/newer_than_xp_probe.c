/* Imports a function that Windows XP lacks: the import check must refuse it. */
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#include <windows.h>

int main(void) { return (int)GetTickCount64(); }

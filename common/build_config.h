// Forced into every product source of the shipped build (-include).
//
// libstdc++ declares its string and stream templates "extern", so that the
// members come prebuilt from the library; pulling one std::wstring member in
// that way drags exception handling, RTTI and formatting support along
// (measured: an empty program grows from 14 KB to 258 KB). Turning the extern
// declarations off makes the compiler instantiate only the members we use, in
// our own objects, where --gc-sections can trim them. The library's error
// paths (std::__throw_*) and operator new/delete are ours: see
// common/runtime_support.cc.
#ifndef OSTREL_COMMON_BUILD_CONFIG_H_
#define OSTREL_COMMON_BUILD_CONFIG_H_

#ifdef __cplusplus
#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE 0
#include <string>
#include <vector>
// One copy of the common containers' members for the whole program, made in
// common/runtime_support.cc, instead of a private copy in every object.
extern template class std::basic_string<char>;
extern template class std::basic_string<wchar_t>;
extern template class std::vector<unsigned char>;
extern template class std::vector<unsigned long>;
extern template class std::vector<std::wstring>;
#endif

#endif  // OSTREL_COMMON_BUILD_CONFIG_H_

// Linked into the tool's executable only: the C run-time then expands an
// argument holding * or ? that matches files into the matching names, as
// Windows command-line tools do. Library users keep their own choice.
// MSVC does the same through setargv.obj (see CMakeLists.txt).
#ifdef __MINGW32__
extern "C" int _dowildcard;
int _dowildcard = -1;
#endif

// The Windows programs' own resources, read as Windows reads them: the manifest through an
// activation context (a manifest Windows cannot take stops the program from starting at all), the
// version through the version API, the icon through the loader.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>

namespace norvex {
namespace {

namespace fs = std::filesystem;

const wchar_t kWindowsSettings[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";

struct Program {
  const char* name;
  bool windowed;
};
const Program kPrograms[] = {{"norvex4.exe", true}, {"norvex_guidedb_tool.exe", false}};

fs::path ProgramPath(const Program& program) { return fs::path(NORVEX_BINARY_DIR) / program.name; }

// A setting of the manifest's windowsSettings, or "" when it has none.
std::wstring WindowsSetting(HANDLE context, const wchar_t* name) {
  wchar_t value[64] = {};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, context, kWindowsSettings, name, value, 64, &written)) return L"";
  return value;
}

TEST(ProgramResourcesTest, TheManifestIsOneWindowsTakes) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::wstring path = ProgramPath(program).wstring();
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    // Parsing it resolves its dependencies too: a wrong common-controls identity fails here.
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    // The window draws for the real dots per inch; a console program has no window.
    EXPECT_EQ(WindowsSetting(context, L"dpiAware"), program.windowed ? L"true" : L"");
    // The programs do their own code page 932 conversions; the system's code page stays.
    EXPECT_EQ(WindowsSetting(context, L"activeCodePage"), L"");
    ReleaseActCtx(context);
  }
}

TEST(ProgramResourcesTest, TheVersionIsTheProjects) {
  int major = 0;
  int minor = 0;
  int patch = 0;
  ASSERT_EQ(std::sscanf(NORVEX_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::wstring path = ProgramPath(program).wstring();
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u) << "no version resource";
    std::string info(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(minor, major)));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, patch)));
    // What Explorer's properties show: Japanese, in the one table the translation names.
    struct Translation {
      WORD language;
      WORD code_page;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    wchar_t table[64];
    std::swprintf(table, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language,
                  translation->code_page);
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), (std::wstring(table) + L"ProductVersion").c_str(),
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), fs::path(NORVEX_VERSION).wstring());
    ASSERT_TRUE(VerQueryValueW(info.data(), (std::wstring(table) + L"FileDescription").c_str(),
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_NE(std::wstring(text).find(L"番組表"), std::wstring::npos);
  }
}

// The width an icon image says it has: a PNG's or a bitmap's.
int ImageWidth(const unsigned char* image) {
  if (image[0] == 0x89 && image[1] == 'P') {
    return (image[16] << 24) | (image[17] << 16) | (image[18] << 8) | image[19];
  }
  return static_cast<int>(reinterpret_cast<const BITMAPINFOHEADER*>(image)->biWidth);
}

TEST(ProgramResourcesTest, TheIconHasAnImageOfEverySizeWindowsAsks) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    HMODULE module = LoadLibraryExW(ProgramPath(program).wstring().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    auto* directory = static_cast<BYTE*>(LockResource(LoadResource(module, group)));
    // The small sizes of lists and the title bar, the large ones of Explorer's views.
    for (int size : {16, 24, 32, 48, 64, 256}) {
      const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
      ASSERT_NE(id, 0) << size;
      HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON);
      ASSERT_NE(found, nullptr) << size;
      auto* image = static_cast<BYTE*>(LockResource(LoadResource(module, found)));
      // Drawn at this size, not stretched from another.
      EXPECT_EQ(ImageWidth(image), size);
      HICON icon = CreateIconFromResourceEx(image, SizeofResource(module, found), TRUE, 0x00030000,
                                            size, size, LR_DEFAULTCOLOR);
      EXPECT_NE(icon, nullptr) << size;
      if (icon != nullptr) DestroyIcon(icon);
    }
    FreeLibrary(module);
  }
}

}  // namespace
}  // namespace norvex

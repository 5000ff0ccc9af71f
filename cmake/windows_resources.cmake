# A Windows program's resources: its manifest (run with the user's own rights, the Windows
# versions it was made for; a windowed program also DPI-aware and with the common controls 6 of
# the system's look), its icon and its version, all from the project's. The active code page is
# left as Windows has it: the programs use code page 932 themselves through Windows' own
# conversions, whatever the system's code page is.
enable_language(RC)

set(NORVEX_RC_VERSION_DOTS
  "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(NORVEX_RC_VERSION_COMMAS
  "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(NORVEX_RC_ICON "${CMAKE_SOURCE_DIR}/dist/windows/norvex4.ico")

# norvex_windows_resources(TARGET WINDOW|CONSOLE "description" "説明")
function(norvex_windows_resources target kind description description_ja)
  set(NORVEX_RC_NAME ${target})
  set(NORVEX_RC_DESCRIPTION "${description}")
  set(NORVEX_RC_DESCRIPTION_JA "${description_ja}")
  set(NORVEX_RC_WINDOW_MANIFEST "")
  if(kind STREQUAL "WINDOW")
    set(NORVEX_RC_WINDOW_MANIFEST [[
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>
    </windowsSettings>
  </application>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
]])
  endif()
  set(dir ${CMAKE_BINARY_DIR}/resources/${target})
  set(NORVEX_RC_MANIFEST ${dir}/${target}.exe.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/dist/windows/program.manifest.in ${NORVEX_RC_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/dist/windows/program.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  # The resource compiler is told of the files the script names, so a new icon rebuilds it.
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${NORVEX_RC_ICON};${NORVEX_RC_MANIFEST}")
endfunction()

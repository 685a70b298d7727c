# Read by ctest after the discovered tests: the walks in the real window (the application under a
# virtual display, driven page by page) take minutes on a machine running eight tests on two
# processors. Each walk bounds its own waits and says which step it waited for; ctest's limit
# stands above those bounds, so a slow walk fails with its own message, never as a bare kill.
foreach(test IN LISTS nuvak_tests_TESTS)
  if(test MATCHES "^(PageAnswersWindow|PageDialogWindow|WindowGlyphs|HbysLoginWindow|ReportWindow)\\.")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 900)
  endif()
endforeach()

# The fuzz targets: name, sources, libraries and definitions.

quelmar_fuzz(fuzz_switches fuzz_switches.cpp fuzzsupport.cpp LIBS quelmar_door quelmar_testkit)
quelmar_fuzz(fuzz_droptext fuzz_dropfile.cpp fuzzsupport.cpp LIBS quelmar_door quelmar_testkit
  DEFINES QUELMAR_DROP_LETTERS="DS2456FHMRW")
quelmar_fuzz(fuzz_droprecord fuzz_dropfile.cpp fuzzsupport.cpp LIBS quelmar_door quelmar_testkit
  DEFINES QUELMAR_DROP_LETTERS="PO")
quelmar_fuzz(fuzz_dropfixed fuzz_dropfile.cpp fuzzsupport.cpp LIBS quelmar_door quelmar_testkit
  DEFINES QUELMAR_DROP_LETTERS="17")
quelmar_fuzz(fuzz_menu fuzz_menu.cpp fuzzsupport.cpp LIBS quelmar_app quelmar_door quelmar_term quelmar_serial quelmar_runtime quelmar_testkit)
quelmar_fuzz(fuzz_viewer fuzz_viewer.cpp fuzzsupport.cpp LIBS quelmar_app quelmar_door quelmar_term quelmar_serial quelmar_runtime quelmar_testkit)
quelmar_fuzz(fuzz_keyboard fuzz_keyboard.cpp fuzzsupport.cpp LIBS quelmar_pc quelmar_door quelmar_testkit)
quelmar_fuzz(fuzz_telnet fuzz_telnet.cpp fuzzsupport.cpp LIBS quelmar_pc quelmar_door quelmar_testkit)
quelmar_fuzz(fuzz_call fuzz_call.cpp fuzzsupport.cpp $<TARGET_OBJECTS:quelmar_console_untraced> LIBS quelmar_app quelmar_door quelmar_term quelmar_serial quelmar_runtime quelmar_testkit)
quelmar_fuzz(fuzz_console fuzz_console.cpp fuzzsupport.cpp LIBS quelmar_pc quelmar_door quelmar_testkit)

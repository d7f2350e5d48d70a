# The fuzz targets; shared with the replay tests of the normal build, which
# define quelmar_fuzz their own way.

quelmar_fuzz(fuzz_switches fuzz_switches.cpp fuzzsupport.cpp LIBS quelmar_door
  NEEDS door/startup.h)
quelmar_fuzz(fuzz_droptext fuzz_dropfile.cpp fuzzsupport.cpp LIBS quelmar_door
  DEFINES QUELMAR_DROP_LETTERS="DS2456FHMRW" NEEDS door/dropfile.h)
quelmar_fuzz(fuzz_droprecord fuzz_dropfile.cpp fuzzsupport.cpp LIBS quelmar_door
  DEFINES QUELMAR_DROP_LETTERS="PO" NEEDS door/dropfile.h)
quelmar_fuzz(fuzz_dropfixed fuzz_dropfile.cpp fuzzsupport.cpp LIBS quelmar_door
  DEFINES QUELMAR_DROP_LETTERS="17" NEEDS door/dropfile.h)

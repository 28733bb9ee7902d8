# Record catalogue, record readers and request writers of libzelcam: the
# tables expanded from include/zel/cam/cam_records.def, the descriptors, the
# generic reader and the generic writers.
# Included by this module's CMakeLists.txt: the sources join the objects of
# both the shared library and its static copy.
target_sources(zelcam_objs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Src/cam_records.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/Src/cam_readers.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/Src/cam_struct.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/Src/cam_frame.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/Src/cam_fieldlist.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/Src/cam_monitor.cpp)

# The command tables, one source each (rows and the commands written by hand).
foreach(topic jobs browse library_actions create create_rows delete_dup library_queries archives hosts capacity database media_drives objects queues tasks storage accounts servers stats
              lists search settings updates directory media_library job_actions sml updates_tables)
  target_sources(zelcam_objs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Src/cam_interface_${topic}.cpp)
endforeach()

# The catalogue file keeps every rule of the catalogue tool (python alone:
# once, in the release pass).
zel_oracle(cam_catalogue_check LABEL CAM LABELS noasan
  COMMAND ${ZEL_SYS_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/cam_catalogue_test.py
          --tool ${CMAKE_SOURCE_DIR}/tools/cam-catalogue check-committed)
zel_oracle(cam_catalogue_tool LABEL CAM LABELS noasan
  COMMAND ${ZEL_SYS_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/cam_catalogue_test.py
          --tool ${CMAKE_SOURCE_DIR}/tools/cam-catalogue tool)

# The exported tables as python's ctypes finds them in the shared library
# (an instrumented library does not load into python: release pass only).
zel_oracle(cam_records_ctypes LABEL CAM LABELS noasan
  COMMAND ${ZEL_SYS_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/cam_records_ctypes.py
          --lib $<TARGET_FILE:zelcam>
          --def ${CMAKE_CURRENT_SOURCE_DIR}/include/zel/cam/cam_records.def)

# The record header compiles as C after the C library's, libxml2's and
# libcurl's headers, and its tables read back from C.
zel_program(cam_records_c SOURCES tests/cam_records_c.c LIBS zelcam)
target_link_libraries(cam_records_c PRIVATE LibXml2::LibXml2 CURL::libcurl)
target_compile_options(cam_records_c PRIVATE -pedantic)
zel_oracle(cam_records_c LABEL CAM COMMAND $<TARGET_FILE:cam_records_c>)

# A sample transcribed by hand against the built tables and descriptors
# (the header compiled as C++ after the same headers).
zel_gtest(cam_records_test LABEL CAM SOURCES tests/cam_records_test.cpp
  LIBS zelcam_internal LibXml2::LibXml2 CURL::libcurl)

# The readers against the fake SOAP server, whose record tables come from
# the catalogue file read by python on its own.
zel_gtest(cam_records_wire_test LABEL CAM SOURCES tests/cam_records_wire_test.cpp
  LIBS zelcam_internal)
target_include_directories(cam_records_wire_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/fakesoap
                                                         ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# The request writers against the fake, which checks the requests against
# the catalogue file and echoes records back for the readers.
zel_gtest(cam_writers_test LABEL CAM SOURCES tests/cam_writers_test.cpp LIBS zelcam_internal)
target_include_directories(cam_writers_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/fakesoap
                                                    ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# The command layer's shared pieces (field lists, monitor information, the
# table look-up, the list reader, search criteria) against the fake.
zel_gtest(cam_commands_test LABEL CAM SOURCES tests/cam_commands_test.cpp LIBS zelcam_internal)
target_include_directories(cam_commands_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/fakesoap
                                                     ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# tarn-host.exe as users get it: a 32-bit program that may use the whole
# 4 GiB a 64-bit Windows gives it (large address aware).
#   cmake -DEXE=tarn-host.exe -DOBJDUMP=objdump -P check_tarn_host_exe.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${EXE}")
endif()
if(NOT headers MATCHES "large address aware")
  message(FATAL_ERROR "${EXE} is not large address aware")
endif()

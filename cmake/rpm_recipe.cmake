# The RPM build recipe is the one file of packaging/rpm: rpmbuild -ta finds it in the source
# archive by the ending of its name. Sets VARIABLE to its path under TOP.
function(find_rpm_recipe variable top)
  file(GLOB found RELATIVE "${top}" "${top}/packaging/rpm/*")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "packaging/rpm holds ${count} files, not the RPM recipe alone")
  endif()
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()

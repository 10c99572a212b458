# Links every module and data file of FROM (DLLs, the service catalogue, the zone map) into TO.
file(GLOB files LIST_DIRECTORIES false "${FROM}/*.dll" "${FROM}/*.DLL" "${FROM}/*.INF" "${FROM}/*.xml")
foreach(file ${files})
  get_filename_component(name ${file} NAME)
  file(CREATE_LINK ${file} "${TO}/${name}" SYMBOLIC)
endforeach()

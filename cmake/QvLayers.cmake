# The layers of src/, bottom to top. Each folder is one static library
# (qv<folder>) that may use (include and link) only the folders below it.
# README.md repeats this list as its layer table; the layer check of every
# build compares the two and refuses an include that points upward.
set(QV_LAYERS
  platform    # our stand-in for the Notes API, the add-in start-up and the kernel
  core        # tracked pool, status codes, globals record, error hook, option grammar
  records     # record lists, canonical form, item state, font tables, emitter, streams
  options     # text and character sets, database and design helpers, value parsers
  session     # the session object, properties, cached streams, render options
  builders    # records built from option strings and copied from other items
  item        # the item and chunk objects
  media       # attachments, images, base64, MIME parts
  zip         # zip archives in memory and on disk, the session's zip package
  htmlimport  # HTML documents into rich text
  render      # the HTML renderer and its output sink
  chunk       # the action engine and chunk editing
  export      # the item writers: MIME, HTML, EPUB, iCalendar
  collection  # document collections, archives and data exports
  server      # the server task
)

# qv_layers_below(<layer> <out-var>): the folders <layer> may use.
function(qv_layers_below layer out)
  list(FIND QV_LAYERS ${layer} index)
  if(index LESS 0)
    message(FATAL_ERROR "layer check: src/${layer} is not in the layer table (cmake/QvLayers.cmake)")
  endif()
  list(SUBLIST QV_LAYERS 0 ${index} below)
  set(${out} ${below} PARENT_SCOPE)
endfunction()

# What someone new to the tool meets first: the lists and boxes read whole at the window's own
# size, hints that fit the monitor, each save dialog's own kind of file, the fields of another
# module not shown as this one's, and the chart beside the window.
vn47p_add_test(ui_firstlook_test SOURCES ui_firstlook_test.cpp LIBS vn47p_ui)

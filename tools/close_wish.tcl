# A bare Tk program for tools/close_cycles.py --wish: a window titled like
# the app, redrawn every 20 ms, with a little work on every tick. Closing the
# window ends wish (Tk's own WM_DELETE_WINDOW handling, no script of ours).
wm title . QuenbyApp
wm geometry . 900x600
label .l -text 0
pack .l
set n 0
proc tick {} {
    global n
    incr n
    .l configure -text $n
    for {set i 0} {$i < 2000} {incr i} { set x [expr {$i * $i}] }
    after 20 tick
}
tick

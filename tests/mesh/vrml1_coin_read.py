# Times Coin3D's read of a VRML 1.0 file inside the process (the interpreter's
# start and the release of the scene are not counted): the median of seven.
import sys

import coin_scene

print("Coin3D read: median %.1f ms" % coin_scene.median_read_ms(sys.argv[1], vrml2=False))

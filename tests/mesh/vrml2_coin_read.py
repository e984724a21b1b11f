# Times Coin3D's read of a VRML 2.0 file inside the process (the interpreter's
# start and the release of the scene are not counted): the median of seven.
# With the benchmark's VRML2_BENCHMARK_WRITE file it gives the other side of
# the load comparison.
import sys

import coin_scene

print("Coin3D read: median %.1f ms" % coin_scene.median_read_ms(sys.argv[1], vrml2=True))

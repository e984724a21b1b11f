# Times Coin3D's read of a VRML 1.0 file inside the process (the interpreter's
# start and the release of the scene are not counted): the median of seven.
import sys
import time
from pivy import coin

coin.SoDB.init()
times = []
for i in range(7):
    start = time.perf_counter()
    inp = coin.SoInput()
    inp.openFile(sys.argv[1])
    root = coin.SoDB.readAll(inp)
    times.append(time.perf_counter() - start)
    if root is None:
        sys.exit("Coin3D could not read " + sys.argv[1])
    root = None
times.sort()
print("Coin3D read: median %.1f ms" % (times[3] * 1000))

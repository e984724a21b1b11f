# Reads VRML 2.0 files with Coin3D and prints, for each, the number of
# triangles that its triangle callback sees and the bounding box of their
# corners in world coordinates. (Coin's own bounding box is not used: Coin
# sizes an ElevationGrid's box as dimension x spacing, one spacing more than
# the grid spans.)
import sys

import coin_scene

for path in sys.argv[1:]:
    root, failure = coin_scene.read(path, vrml2=True)
    if root is None:
        print("error " + failure)
        continue
    count, low, high = coin_scene.triangles(root)
    print("triangles %d bbox %.9g %.9g %.9g %.9g %.9g %.9g" % ((count,) + tuple(low) + tuple(high)))
    root.unref()

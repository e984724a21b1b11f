# Prints, for each VRML 1.0 file named on the command line, what Coin3D finds:
# the triangle count, the box around the triangles' corners in world space,
# and Coin's own bounding box, one line per file.
import sys

import coin_scene

for path in sys.argv[1:]:
    root, _ = coin_scene.read(path, vrml2=False)
    if root is None:
        print("unreadable")
        continue
    count, low, high = coin_scene.triangles(root)
    box_low, box_high = coin_scene.bounding_box(root)
    print("triangles %d corners %.9g %.9g %.9g %.9g %.9g %.9g box %.9g %.9g %.9g %.9g %.9g %.9g"
          % ((count,) + tuple(low) + tuple(high) + box_low + box_high))

// What the camera frames for a step: its focused parts wherever the step's motion takes them, so a
// part that travels (an enzyme running up a helix) stays in view for the whole step.
import * as THREE from 'three';

const MOTION_SAMPLES = 8;

/** The box around `objects`, hidden ones included, over the step's motion: `pose(t)` is called at
 * evenly spaced moments from 0 to 1 and the objects are measured at each, then the pose of t = 0
 * is put back. Without a pose the objects are measured as they stand. A pose that throws is
 * measured no further (the frame loop reports it when it runs). */
export function boxOverMotion(objects: THREE.Object3D[], pose?: (t: number) => void): THREE.Box3 {
  const box = new THREE.Box3();
  const measure = () => {
    for (const object of objects) {
      object.updateWorldMatrix(true, true);
      const wasVisible = object.visible;
      object.visible = true;
      box.expandByObject(object);
      object.visible = wasVisible;
    }
  };
  if (!pose) {
    measure();
    return box;
  }
  try {
    for (let k = 0; k <= MOTION_SAMPLES; k++) {
      pose(k / MOTION_SAMPLES);
      measure();
    }
    pose(0);
  } catch {
    if (box.isEmpty()) measure();
  }
  return box;
}

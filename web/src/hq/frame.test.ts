import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import { boxOverMotion } from './frame';

// A unit cube that a step's motion carries from y = 0 up to y = 10.
function travelling() {
  const cube = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1));
  const root = new THREE.Group();
  root.add(cube);
  const pose = (t: number) => cube.position.set(0, 10 * t, 0);
  pose(0);
  return { cube, pose };
}

describe('what a step frames', () => {
  it('keeps a travelling part in the frame for the whole motion', () => {
    const { cube, pose } = travelling();
    const box = boxOverMotion([cube], pose);
    expect(box.min.y).toBeCloseTo(-0.5);
    expect(box.max.y).toBeCloseTo(10.5);
    expect(cube.position.y).toBe(0);
  });

  it('frames a part as it stands when the step does not move', () => {
    const { cube } = travelling();
    cube.position.y = 4;
    const box = boxOverMotion([cube]);
    expect(box.min.y).toBeCloseTo(3.5);
    expect(box.max.y).toBeCloseTo(4.5);
  });

  it('frames a part that the step is about to show', () => {
    const { cube, pose } = travelling();
    cube.visible = false;
    expect(boxOverMotion([cube], pose).isEmpty()).toBe(false);
    expect(cube.visible).toBe(false);
  });

  it('still frames the part when the motion throws', () => {
    const { cube } = travelling();
    const box = boxOverMotion([cube], () => {
      throw new Error('pose is not defined');
    });
    expect(box.max.y).toBeCloseTo(0.5);
  });
});

tw.title('Broken');
tw.noSuchThing();

tw.title('Loop');
while (true) {}

// The open Lua files, shown as tabs. New files are "script<N>.lua" with a
// running number that is never reused while the page lives.

export class FileList {
    constructor(first) {
        this.files = [first];
        this.activeIndex = 0;
        this.nextNumber = 1;
    }

    get active() {
        return this.files[this.activeIndex];
    }

    addFile(makeContent) {
        let name;
        do
            name = `script${this.nextNumber++}.lua`;
        while (this.files.some((file) => file.name === name));
        const file = { name, ...makeContent(name) };
        this.files.push(file);
        this.activeIndex = this.files.length - 1;
        return file;
    }

    select(index) {
        if (index >= 0 && index < this.files.length)
            this.activeIndex = index;
    }

    // The last file stays: the editor always shows one.
    close(index) {
        if (this.files.length <= 1 || index < 0 || index >= this.files.length)
            return false;
        this.files.splice(index, 1);
        if (this.activeIndex > index || this.activeIndex >= this.files.length)
            this.activeIndex = Math.max(0, this.activeIndex - 1);
        return true;
    }
}
